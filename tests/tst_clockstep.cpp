// The wall clock stepped back an hour in the middle of a ranging run (an NTP
// correction, a time zone set by hand): the time column follows the wall
// clock, but elapsed_s, which the plot, the rates and the time-outs rest on,
// keeps rising. corvane-cli runs under libfaketime with the monotonic clock
// left alone, its wall clock read from a file the test rewrites mid-run.
#include "cliprocess.h"
#include "simprocess.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestClockStep : public QObject
{
    Q_OBJECT

private slots:
    void elapsedKeepsRisingWhenTheWallClockStepsBack();
};

void TestClockStep::elapsedKeepsRisingWhenTheWallClockStepsBack()
{
    // The thread-safe library of Debian's faketime package, preloaded
    // directly: its wrapper would set FAKETIME, which outranks the file.
    QString library;
    for (const QFileInfo &arch : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = arch.filePath() + QStringLiteral("/faketime/libfaketimeMT.so.1");
        if (QFileInfo::exists(candidate))
            library = candidate;
    }
    if (library.isEmpty())
        QSKIP("libfaketime is not installed (tools/deps.sh installs the faketime package)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString clockFile = dir.filePath(QStringLiteral("clock"));
    auto setOffset = [&](const QByteArray &offset) {
        QFile file(clockFile);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(offset + '\n') > 0;
    };
    QVERIFY(setOffset("+0"));

    SimProcess sim;
    QVERIFY(sim.start(VANTOR_SIM_EXE, { "--scene", "300,1250,2000", "--seed", "5" }));
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), library);
    // A build with AddressSanitizer (tools/test --sanitize) wants its runtime
    // first among the libraries; faketime's before it is harmless here.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
    env.remove(QStringLiteral("FAKETIME"));
    env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), clockFile);
    env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(CORVANE_CLI_EXE),
              { "--port", sim.devicePath(), "--csv", "range-continuous", "5", "--for", "3" });
    QVERIFY(cli.waitForStarted());
    QTest::qWait(1500);
    QVERIFY(setOffset("-1h"));
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);

    const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 10);
    QVERIFY(lines.first().startsWith(QStringLiteral("time,elapsed_s,")));
    double lastElapsed = -1;
    QDateTime lastTime;
    int stepsBack = 0;
    for (const QString &line : lines.mid(1)) {
        const QStringList cells = line.split(QLatin1Char(','));
        const QDateTime time = QDateTime::fromString(cells.at(0), Qt::ISODateWithMs);
        const double elapsed = cells.at(1).toDouble();
        QVERIFY2(time.isValid(), qPrintable(line));
        QVERIFY2(elapsed >= lastElapsed, qPrintable(QStringLiteral("%1 after %2").arg(elapsed).arg(lastElapsed)));
        if (lastTime.isValid() && time < lastTime.addSecs(-3000))
            ++stepsBack;
        lastElapsed = elapsed;
        lastTime = time;
    }
    // The step really happened, once, in the middle of the run.
    QCOMPARE(stepsBack, 1);
    QVERIFY2(lastElapsed > 2.5 && lastElapsed < 4.5, qPrintable(QString::number(lastElapsed)));
}

QTEST_GUILESS_MAIN(TestClockStep)
#include "tst_clockstep.moc"
