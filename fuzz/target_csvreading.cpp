// One line of a readings record (without its CR LF) against the CSV reader.
// - parse either succeeds, or fails with a reason and leaves the reading it
//   was given as it was.
// - A line parsed is written back by the recorder as a line that parses to
//   the same line again.
#include "fuzzcheck.h"
#include "readings/csvreadingparser.h"
#include "readings/csvrecorder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), int(size));
    Reading reading;
    reading.value = 4242;
    QString why;
    if (!CsvReadingParser::parse(line, &reading, &why)) {
        FUZZ_CHECK(!why.isEmpty(), "a refused line without a reason");
        FUZZ_CHECK(reading.value == 4242 && !reading.time.isValid(), "a refused line changed the reading");
        return 0;
    }
    const QByteArray written = CsvRecorder::line(reading);
    FUZZ_CHECK(written.endsWith("\r\n"), "a written line without CR LF");
    Reading again;
    const QByteArray record = written.left(written.size() - 2);
    FUZZ_CHECK(CsvReadingParser::parse(record, &again, &why), "the recorder's line does not parse");
    FUZZ_CHECK(CsvRecorder::line(again) == written, "the recorder's line does not read back the same");
    FUZZ_CHECK(again.status == reading.status && again.kind == reading.kind, "status or kind changed on the way");
    return 0;
}
