// The reading's columns written once: the table is in the record's order
// with every column once, the CSV header and the reader's accepted headers
// come from it, and the plans' measured columns and units are its rows.
#include "plan/testplan.h"
#include "readings/csvreadingparser.h"
#include "readings/csvrecorder.h"
#include "readings/readingcolumns.h"

#include <QSet>
#include <QTest>

// Compares what several users of one column table report with the table itself, so a column added
// or moved in one place alone fails here. The first test walks the rows against the Reading enum,
// the second takes the header lines through recorder and parser, and the third asks the plan
// classes about single columns. The tests share no state. Qt Test pairs the last one with its
// _data slot by name and runs it once per row.
class tst_ReadingColumns : public QObject
{
    Q_OBJECT

private slots:
    void tableInRecordOrder();
    void headersOfEveryVersionAccepted();
    void plansMeasureTheTablesColumns_data();
    void plansMeasureTheTablesColumns();
};

void tst_ReadingColumns::tableInRecordOrder()
{
    const auto &table = ReadingColumns::all();
    QCOMPARE(int(table.size()), int(Reading::ColumnCount));
    QSet<QString> names;
    for (int i = 0; i < int(table.size()); ++i) {
        // A row's id must equal its index, so a row placed out of enum order fails here.
        QCOMPARE(int(table.at(i).id), i);
        QCOMPARE(Reading::columnName(Reading::Column(i)), QString::fromLatin1(table.at(i).name));
        QVERIFY(table.at(i).since >= 1 && table.at(i).since <= ReadingColumns::RecordVersion);
        names.insert(QString::fromLatin1(table.at(i).name));
    }
    // The set drops duplicates: two rows sharing a name would leave it smaller than the table.
    QCOMPARE(names.size(), int(table.size()));
    QCOMPARE(Reading::columnNames(), ReadingColumns::names());
}

void tst_ReadingColumns::headersOfEveryVersionAccepted()
{
    const QList<QByteArray> headers = ReadingColumns::headers();
    // One header per record version, so raising RecordVersion without gaining a header fails.
    QCOMPARE(headers.size(), ReadingColumns::RecordVersion);
    // The recorder writes the newest.
    QCOMPARE(CsvRecorder::header(), headers.last() + "\r\n");
    for (const QByteArray &header : headers)
        QVERIFY2(CsvReadingParser::isHeader(header), header.constData());
    // A known header with one column too many is refused, not accepted by its beginning.
    QVERIFY(!CsvReadingParser::isHeader(headers.last() + ",humidity"));
    QVERIFY(!CsvReadingParser::isHeader("time,kind"));
}

void tst_ReadingColumns::plansMeasureTheTablesColumns_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<QString>("unit");
    QTest::newRow("distance 1") << "distance1_m" << true << "m";
    QTest::newRow("distance 3") << "distance3_m" << true << "m";
    QTest::newRow("temperature") << "temperature_c" << true << "°C";
    QTest::newRow("status") << "status" << true << "";
    QTest::newRow("value") << "value" << true << "";
    // A real column can still be unmeasured. The empty unit doesn't show this, since status has
    // none either; only the flag differs.
    QTest::newRow("time") << "time" << false << "";
    QTest::newRow("frame") << "frame" << false << "";
    QTest::newRow("no column") << "humidity" << false << "";
}

void tst_ReadingColumns::plansMeasureTheTablesColumns()
{
    QFETCH(QString, column);
    QFETCH(bool, measured);
    QFETCH(QString, unit);
    QCOMPARE(MeasuredColumns::known(column), measured);
    QCOMPARE(MeasuredColumns::names().contains(column), measured);
    Expectation each { column, Expectation::Statistic::Each, {} };
    QCOMPARE(each.unit(), unit);
    Expectation mean { column, Expectation::Statistic::Mean, {} };
    QCOMPARE(mean.unit(), unit);
    // A count has no unit.
    Expectation count { column, Expectation::Statistic::Count, {} };
    // Holds for each row, even distance1_m, whose Each and Mean give "m".
    QCOMPARE(count.unit(), QString());
}

QTEST_GUILESS_MAIN(tst_ReadingColumns)
#include "tst_readingcolumns.moc"
