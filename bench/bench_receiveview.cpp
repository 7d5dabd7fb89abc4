// Receive view under a long session: cost of inserting block 100 and block
// 100,000 (hex mode with time stamps) and the memory held at 100,000 blocks,
// for insertReceivedBlock and for the append-based insertion it replaced
// (QTextEdit::append per line, then moving the cursor to the end). Each
// variant runs in a child process of its own so that the memory figures do
// not mix.
#include "benchsupport.h"
#include "console/receiveview.h"
#include "protocol/frames.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Early = 100;
constexpr int Late = 100000;
// Odd, so the median is a real sample: index 10 of 21, with ten on either side. Early + Window
// must stay below Late, or the two measured ranges would overlap.
constexpr int Window = 21;

// Each block adds two paragraphs, the time stamp and then the hex text, which the paragraph count
// checked in main relies on.
void appendInsert(QTextEdit *view, const QByteArray &block, const QDateTime &time)
{
    view->append(receiveTimestampLine(time));
    view->append(receivedBlockText(block, true));
    view->moveCursor(QTextCursor::End);
}

void insert(bool ours, QTextEdit *view, const QByteArray &block, const QDateTime &time)
{
    if (ours)
        insertReceivedBlock(view, block, true, true, time);
    else
        appendInsert(view, block, time);
}

QByteArray blockFor(int i)
{
    // The casts wrap, so contents vary over the whole run: block 100000 passes 160, 34464 and 212.
    // The last value changes once every 8 blocks.
    return Frames::answer55(quint8(i), quint16(i), quint8(i >> 3));
}

// Inserts Window blocks numbered from `from` and leaves them in the view, so the caller has to
// resume at from + Window. Block and time stamp are built before the timer starts, and events run
// after it is read, which keeps painting and other deferred work out of the cost.
double medianCost(bool ours, QTextEdit *view, int from)
{
    std::vector<double> costs;
    for (int k = 0; k < Window; ++k) {
        const QByteArray block = blockFor(from + k);
        const QDateTime now = QDateTime::currentDateTime();
        QElapsedTimer t;
        t.start();
        insert(ours, view, block, now);
        costs.push_back(t.nsecsElapsed() / 1e3);
        QCoreApplication::processEvents();
    }
    std::nth_element(costs.begin(), costs.begin() + Window / 2, costs.end());
    return costs[Window / 2];
}

int runVariant(bool ours)
{
    QTextEdit view;
    view.setReadOnly(true);
    view.resize(600, 300);
    view.show();
    QCoreApplication::processEvents();
    // Taken once the empty view is shown, so the delta leaves out the start-up cost of Qt and the
    // widget.
    const long rssBefore = rssKiB();
    QElapsedTimer total;
    total.start();
    for (int i = 1; i < Early; ++i)
        insert(ours, &view, blockFor(i), QDateTime::currentDateTime());
    const double early = medianCost(ours, &view, Early);
    // Blocks 100 to 120 went in during the early measurement, so filling resumes at 121 and stops
    // at 99999.
    for (int i = Early + Window; i < Late; ++i) {
        insert(ours, &view, blockFor(i), QDateTime::currentDateTime());
        if (i % 1000 == 0)
            QCoreApplication::processEvents();
    }
    const double late = medianCost(ours, &view, Late);
    const double seconds = total.nsecsElapsed() / 1e9;
    const long rssAfter = rssKiB();
    // main reads these fields by position: two costs in microseconds, KiB, seconds, paragraph
    // count.
    std::printf("%f %f %ld %f %d\n", early, late, rssAfter - rssBefore, seconds, view.document()->blockCount());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication is constructed, which is when the platform plugin is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 && args.at(1) == QLatin1String("--variant"))
        return runVariant(args.at(2) == QLatin1String("ours"));

    std::printf("receive view, hex mode with time stamps, 6-byte blocks; cost is the median of %d insertions\n",
                Window);
    std::printf("  %-30s %10s %12s %7s %12s %10s\n", "", "block #100", "block #100000", "ratio", "RSS delta",
                "fill time");
    for (const bool ours : {true, false}) {
        QProcess child;
        // The child's errors go straight to the terminal, leaving only the line of figures on its
        // standard output.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(),
                    {QStringLiteral("--variant"), ours ? QStringLiteral("ours") : QStringLiteral("append")});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::printf("  variant failed\n");
            return 1;
        }
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        const double early = f.value(0).toDouble();
        const double late = f.value(1).toDouble();
        std::printf("  %-30s %8.1f us %10.1f us %7.2f %9.1f MiB %8.1f s\n",
                    ours ? "insertReceivedBlock" : "reference: append + moveCursor", early, late, late / early,
                    f.value(2).toDouble() / 1024.0, f.value(3).toDouble());
        // Blocks 1 to 100020 at two paragraphs each give 200040; a different count means the
        // variants did not do the expected work.
        if (f.value(4).toInt() != 2 * (Late + Window - 1))
            std::printf("  unexpected paragraph count %s\n", f.value(4).constData());
    }
    return 0;
}
