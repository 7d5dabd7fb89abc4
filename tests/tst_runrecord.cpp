// The record's file: serial numbers that would leave the folder refused,
// runs of one unit within the same second kept apart, the name following
// the verdict, and a run left unfinished readable without its end.
#include "plan/runrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Takes RunRecord through its life in temporary folders: begin makes a file whose name ends in
// _RUNNING, stage hands over how the run ended, and commit gives the file its final name. The
// rules for serial numbers are checked apart from that, through serialUsable and escapedSerial,
// which need no record. Each function ending in _data fills a table, and the slot of the same name
// runs once for each row, fetching the columns by name. The tests share no state: folders, plans
// and records are local to each call.
class RunRecordTest : public QObject
{
    Q_OBJECT
private slots:
    void serialNumbers_data();
    void serialNumbers();
    void runsInOneSecondKeepTheirFiles();
    void serialsInFileNames_data();
    void serialsInFileNames();
};

void RunRecordTest::serialNumbers_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("usable");

    QTest::newRow("plain") << "U4711" << true;
    QTest::newRow("with blanks and signs") << "VT 2026-0042#A" << true;
    QTest::newRow("not ASCII") << QStringLiteral("测距-01") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("parent") << ".." << false;
    // There is no separator here, so this is no path out of the folder, yet two dots in a row are
    // refused wherever they stand.
    QTest::newRow("dots inside") << "a..b" << false;
    QTest::newRow("hidden") << ".profile" << false;
    QTest::newRow("option-like") << "-rf" << false;
    QTest::newRow("newline") << "U1\nU2" << false;
    QTest::newRow("escape") << "U1\x1b[31m" << false;
    // Built from a QChar because a plain literal starting with NUL would convert to an empty
    // string, and the row would only repeat the "empty" one.
    QTest::newRow("NUL") << QString(QChar(0)) + "U1" << false;
    QTest::newRow("line separator") << QStringLiteral("U1\u2028") << false;
    QTest::newRow("right-to-left override") << QStringLiteral("U1\u202e") << false;
    QTest::newRow("paragraph separator") << QStringLiteral("U1\u2029") << false;
    QTest::newRow("zero-width space") << QStringLiteral("U\u200b1") << false;
    QTest::newRow("zero-width joiner") << QStringLiteral("U\u200d1") << false;
    QTest::newRow("left-to-right isolate") << QStringLiteral("U\u20661") << false;
    QTest::newRow("byte order mark") << QStringLiteral("\ufeffU1") << false;
    // QString holds this character as two surrogate halves. A check that looks at single QChars
    // must let both pass while still refusing the invisible characters above.
    QTest::newRow("not in the first plane") << QStringLiteral("U1-\U0001F600") << true;
    QTest::newRow("trailing blank") << "U1 " << false;
    QTest::newRow("too long") << QString(65, 'x') << false;
}

void RunRecordTest::serialNumbers()
{
    QFETCH(QString, serial);
    QFETCH(bool, usable);
    QString why;
    QCOMPARE(RunRecord::serialUsable(serial, &why), usable);
    // The reason has to agree with the answer both ways: text for each refusal, and nothing left
    // in it for a usable serial.
    QCOMPARE(why.isEmpty(), usable);
}

void RunRecordTest::runsInOneSecondKeepTheirFiles()
{
    QTemporaryDir dir;
    TestPlan plan;
    plan.name = QStringLiteral("p");
    RunInfo info;
    info.serial = QStringLiteral("U1");
    // Taken once, before the loop, so the timestamp cannot tell the three runs apart.
    info.start = QDateTime::currentDateTimeUtc();
    QStringList paths;
    for (int run = 0; run < 3; ++run) {
        RunRecord record(dir.path());
        QVERIFY2(record.begin(info, plan), qPrintable(record.errorText()));
        QVERIFY(record.path().endsWith(QStringLiteral("_RUNNING.jsonl")));
        // Run 0 ends as PASS and run 1 as FAIL through the verdict. Run 2 sets no verdict, only
        // the kind Cancelled, and must come out as ERROR.
        RunEnding ending;
        if (run < 2)
            ending.verdict = run == 0 ? PlanRunner::Outcome::Pass : PlanRunner::Outcome::Fail;
        else
            ending.kind = RunEnding::Kind::Cancelled;
        QVERIFY(record.stage(info, ending));
        QVERIFY(record.commit());
        // Asked for after commit, because path() changes with the renaming: before it, the name
        // still ended in _RUNNING.
        paths << record.path();
    }
    // Exactly three: an overwritten record would give fewer, a _RUNNING file left beside its final
    // one would give more.
    QCOMPARE(QDir(dir.path()).entryList({ "*.jsonl" }, QDir::Files).size(), 3);
    QVERIFY(paths.at(0).endsWith("_PASS.jsonl"));
    QVERIFY(paths.at(1).endsWith("_FAIL.jsonl"));
    QVERIFY(paths.at(2).endsWith("_ERROR.jsonl"));
    // The cancelled one: schema version, run start, and the run's end.
    QFile file(paths.at(2));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Three records, each closed by a newline, split into four parts with the last one empty. A
    // final line without its newline would give three.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.last().isEmpty());
    // toInt() gives 0 for a missing field or a line that does not parse, so the 1 also shows that
    // the second line is readable JSON.
    QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value("sequenceNumber").toInt(), 1);
    QVERIFY(QJsonDocument::fromJson(lines.at(1)).object().value("testRunArtifact").toObject().contains("testRunStart"));
    const QJsonObject end = QJsonDocument::fromJson(lines.at(2)).object().value("testRunArtifact").toObject().value("testRunEnd").toObject();
    QCOMPARE(end.value("status").toString(), QStringLiteral("ERROR"));
    QCOMPARE(end.value("result").toString(), QStringLiteral("NOT_APPLICABLE"));

    // A folder that is not there is refused before any file is made.
    RunRecord missing(dir.filePath("gone"));
    QVERIFY(!missing.begin(info, plan));
    QVERIFY(missing.errorText().contains(QStringLiteral("does not exist")));
}

void RunRecordTest::serialsInFileNames_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("inName");

    QTest::newRow("plain") << "VT-G004_a.b+c" << "VT-G004_a.b+c";
    QTest::newRow("pattern characters") << "SN[1]*?" << "SN%5B1%5D%2A%3F";
    // The percent sign is escaped as well, so a %20 in a file name can only stand for a blank and
    // not for those three characters typed in a serial.
    QTest::newRow("blank and percent") << "A 100%" << "A%20100%25";
    // The escapes are the UTF-8 bytes, three for each of the two characters, while the hyphen and
    // digits stay as they are.
    QTest::newRow("not ASCII") << QStringLiteral("测距-01") << "%E6%B5%8B%E8%B7%9D-01";
}

void RunRecordTest::serialsInFileNames()
{
    QFETCH(QString, serial);
    QFETCH(QString, inName);
    QCOMPARE(RunRecord::escapedSerial(serial), inName);
    // The record is named so, in UTC.
    QTemporaryDir dir;
    TestPlan plan;
    plan.name = QStringLiteral("p");
    RunInfo info;
    info.serial = serial;
    // A fixed time with single-digit parts: 4 January, 01:02:03 has to appear as 20270104T010203Z,
    // zeros included.
    info.start = QDateTime(QDate(2027, 1, 4), QTime(1, 2, 3), Qt::UTC);
    RunRecord record(dir.path());
    QVERIFY2(record.begin(info, plan), qPrintable(record.errorText()));
    // Neither stage nor commit has been called, so the name still carries _RUNNING.
    QCOMPARE(QFileInfo(record.path()).fileName(), inName + QStringLiteral("_20270104T010203Z_RUNNING.jsonl"));
}

QTEST_GUILESS_MAIN(RunRecordTest)
#include "tst_runrecord.moc"
