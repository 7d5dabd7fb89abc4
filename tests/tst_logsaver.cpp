/*
 * Checks that the text of the receive view reaches a file unchanged and that a failed save is
 * reported and harms nothing. Most tests call saveLogText on a path and then look at the file, the
 * folder and the reason text; the last one goes through saveLogAndReport and needs its message
 * boxes closed by a timer. init gives every test and every data row a new temporary folder, so
 * leftovers cannot pass from one to the next. Signals, resource limits, pipes and device files tie
 * the tests to a Unix system.
 */
#include "console/logsaver.h"
#include "console/receiveview.h"

#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // The marker keeps a missing file apart from an empty one, which would otherwise both read as
    // no bytes.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

struct SeenBox
{
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Records and closes the next message box that opens.
QList<SeenBox> runAndCloseBoxes(const std::function<void()> &action)
{
    QList<SeenBox> seen;
    QTimer timer;
    // A modal box keeps action from returning, but its own event loop still delivers timer events,
    // so the box is recorded and closed from in here.
    QObject::connect(&timer, &QTimer::timeout, [&seen]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A tick can come while no box is open or before it is on screen; the next tick tries
        // again.
        if (!box || !box->isVisible())
            return;
        seen.append({box->windowTitle(), box->text(), box->textFormat(), box->icon()});
        box->done(QMessageBox::Ok);
    });
    // Has to run before action, which does not return until its box is closed.
    timer.start(10);
    action();
    return seen;
}

} // namespace

class TestLogSaver : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void defaultName();
    void savesViewTextAsUtf8();
    void replacesExistingFile();
    void emptyLogGivesEmptyFile();
    void failureIsReported_data();
    void failureIsReported();
    void failedWriteKeepsOldFile();
    void deviceTargetStaysDevice();
    void pipeWithoutReaderDoesNotHang();
    void reportBoxes();

private:
    QScopedPointer<QTemporaryDir> dir;
};

void TestLogSaver::init()
{
    // Replacing the old object also deletes its folder with everything in it.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestLogSaver::defaultName()
{
    const QDateTime time(QDate(2024, 5, 1), QTime(13, 45, 10, 123));
    const QString name = defaultLogFileName(time);
    // The day name depends on the language of the system, so it is worked out here instead of
    // being written down.
    QCOMPARE(name, QStringLiteral("2024-05-01-13-45-10.123-")
                       + QLocale::system().dayName(time.date().dayOfWeek(), QLocale::ShortFormat));
    const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.\\d{3}-\\S+$"));
    QVERIFY(pattern.match(defaultLogFileName(QDateTime::currentDateTime())).hasMatch());
}

void TestLogSaver::savesViewTextAsUtf8()
{
    QTextEdit view;
    const QDateTime time(QDate(2024, 5, 1), QTime(9, 5, 31));
    // With both flags true the block appears as lower-case hex under a time stamp; with both
    // false, as below, it appears as plain text.
    insertReceivedBlock(&view, QByteArray::fromHex("550a"), true, true, time);
    // QTextEdit::toPlainText turns a no-break space into an ordinary blank, so this character
    // shows whether the log text keeps what was received.
    insertReceivedBlock(&view, QStringLiteral("温度 25℃\u00a0ok").toUtf8(), false, false, time);
    insertReceivedBlock(&view, QByteArray("<b>x</b> <img src=x>"), false, false, time);
    const QString path = dir->filePath(QStringLiteral("log.txt"));
    QString reason;
    QVERIFY2(saveLogText(path, receiveLogText(&view), &reason), qPrintable(reason));
    const QByteArray expected = QStringLiteral("[09:05:31]R:\n 55 0a\n温度 25℃\u00a0ok\n<b>x</b> <img src=x>").toUtf8();
    QCOMPARE(readAll(path), expected); // no byte order mark, bytes as received
}

void TestLogSaver::replacesExistingFile()
{
    const QString path = dir->filePath(QStringLiteral("log.txt"));
    // Longer than the text that follows, so writing over it without cutting the file would leave
    // 197 old characters behind.
    QVERIFY(saveLogText(path, QString(200, QLatin1Char('o'))));
    QVERIFY(saveLogText(path, QStringLiteral("new")));
    QCOMPARE(readAll(path), QByteArray("new"));
    // Hidden files are listed too, so that a temporary file left beside the log would be noticed.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("log.txt")});
}

void TestLogSaver::emptyLogGivesEmptyFile()
{
    const QString path = dir->filePath(QStringLiteral("empty.txt"));
    const QTextEdit view;
    QVERIFY(saveLogText(path, receiveLogText(&view)));
    // Checked before the size, because QFileInfo also reports 0 for a file that does not exist.
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestLogSaver::failureIsReported_data()
{
    QTest::addColumn<QString>("target"); // {dir} stands for a fresh temporary folder
    QTest::newRow("folder that does not exist") << QStringLiteral("{dir}/missing/sub/log.txt");
    QTest::newRow("a folder") << QStringLiteral("{dir}");
    // This device can be opened but refuses every write for lack of space, so the error comes only
    // when data is written out.
    QTest::newRow("device without space") << QStringLiteral("/dev/full");
    QTest::newRow("empty name") << QString();
}

void TestLogSaver::failureIsReported()
{
    QFETCH(QString, target);
    // The table is filled before init has made the folder for the row, so the path can only be
    // completed here.
    target.replace(QLatin1String("{dir}"), dir->path());
    if (target.startsWith(QLatin1String("/dev/")) && !QFileInfo::exists(target))
        QSKIP("no such device here");
    QString reason;
    QVERIFY(!saveLogText(target, QStringLiteral("some log\n"), &reason));
    QVERIFY(!reason.isEmpty());
}

void TestLogSaver::failedWriteKeepsOldFile()
{
    // A file size limit makes the write itself fail on an ordinary file.
    const QString path = dir->filePath(QStringLiteral("log.txt"));
    QVERIFY(saveLogText(path, QStringLiteral("old log")));
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write just returns an error.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // one again. 4096 bytes hold the old log but not the 100000 characters below.
    limited.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString reason;
    // The result is kept and checked only after limit and handler are restored: a failing check
    // leaves the function at once and would pass the limit on to later tests.
    const bool ok = saveLogText(path, QString(100000, QLatin1Char('n')), &reason);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    QVERIFY(!ok);
    QVERIFY(!reason.isEmpty());
    QCOMPARE(readAll(path), QByteArray("old log"));
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("log.txt")});
}

void TestLogSaver::deviceTargetStaysDevice()
{
    // Saving must write into a device, never rename a new file over it.
    const QString device = QStringLiteral("/dev/null");
    struct stat before;
    QCOMPARE(::stat("/dev/null", &before), 0);
    QVERIFY(S_ISCHR(before.st_mode));
    QString reason;
    QVERIFY2(saveLogText(device, QStringLiteral("into the void\n"), &reason), qPrintable(reason));
    struct stat after;
    QCOMPARE(::stat("/dev/null", &after), 0);
    QVERIFY(S_ISCHR(after.st_mode));
    // The device number shows that it is still the same device, and the inode shows that no new
    // node was put in its place.
    QCOMPARE(after.st_rdev, before.st_rdev);
    QCOMPARE(after.st_ino, before.st_ino);
    // Looks for a temporary file named after the target with a suffix.
    QVERIFY(QDir(QStringLiteral("/dev")).entryList({QStringLiteral("null.*")}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestLogSaver::pipeWithoutReaderDoesNotHang()
{
    const QString fifo = dir->filePath(QStringLiteral("pipe"));
    // Opening a pipe for writing normally blocks until somebody opens it for reading, and nobody
    // does here.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    QString reason;
    QVERIFY(!saveLogText(fifo, QStringLiteral("x"), &reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(clock.elapsed() < 60000);
    // The pipe must still be there and must not have been replaced by an ordinary file.
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

void TestLogSaver::reportBoxes()
{
    const QString good = dir->filePath(QStringLiteral("ok.txt"));
    bool saved = false;
    QList<SeenBox> boxes = runAndCloseBoxes([&]() { saved = saveLogAndReport(good, QStringLiteral("log")); });
    QVERIFY(saved);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("提示"));
    QCOMPARE(boxes.first().text, QStringLiteral("保存完成\r\n"));
    QCOMPARE(readAll(good), QByteArray("log"));

    // A failure names the file and the reason, as plain text, and never
    // confirms the save.
    const QString bad = dir->filePath(QStringLiteral("<b>no</b>/log.txt"));
    boxes = runAndCloseBoxes([&]() { saved = saveLogAndReport(bad, QStringLiteral("log")); });
    QVERIFY(!saved);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().format, Qt::PlainText);
    QCOMPARE(boxes.first().icon, QMessageBox::Warning);
    QVERIFY2(boxes.first().text.contains(QDir::toNativeSeparators(bad)), qPrintable(boxes.first().text));
    QVERIFY(!boxes.first().text.contains(QStringLiteral("保存完成")));
}

QTEST_MAIN(TestLogSaver)
#include "tst_logsaver.moc"
