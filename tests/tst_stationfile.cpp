// The station file's sockets: names, ports (local, by-id, rfc2217://,
// tcp://) and baud rates read in order; an unknown key, a name or port
// given twice, a bad baud rate or port refused with the file, line and
// column.
#include "plan/stationfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray Head = "station: final-3\nline: L1\nfixture: rack-8\n";

} // namespace

class StationFileTest : public QObject
{
    Q_OBJECT

private slots:
    void socketsAreReadInOrder();
    // Qt Test calls this slot first to fill the table, then runs the slot of the same name without
    // _data once per row.
    void badSocketsAreRefusedWhereTheyAre_data();
    void badSocketsAreRefusedWhereTheyAre();

private:
    QString write(const QByteArray &text);
    QTemporaryDir dir;
    // Counts over all tests and rows, since one test object runs them all, so each text gets a
    // file name of its own in dir.
    int files = 0;
};

// Returns the path of a new file holding text, or an empty string if it can't be opened or is
// written short. The QFile closes on return, so the bytes are on disk before the caller reads
// them.
QString StationFileTest::write(const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("station%1.yaml").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

void StationFileTest::socketsAreReadInOrder()
{
    // Mixes one-line and indented sockets, and quoted and plain ports. A and C leave out baud,
    // while B and D give it.
    const QString path = write(Head +
                               "sockets:\n"
                               "  - {name: A, port: /dev/serial/by-id/usb-FTDI_A12345-if00-port0}\n"
                               "  - {name: B, port: \"rfc2217://station1:3001\", baud: 9600}\n"
                               "  - name: C\n"
                               "    port: tcp://10.0.0.7:4001\n"
                               "  - {name: D, port: /dev/ttyUSB3, baud: 115200}\n");
    StationFile station;
    QString error;
    QVERIFY2(StationFile::read(path, station, error), qPrintable(error));
    QCOMPARE(station.station, QStringLiteral("final-3"));
    // Ends the test on a wrong count, before the loop indexes four entries with at().
    QCOMPARE(station.sockets.size(), 4);
    const QStringList names { "A", "B", "C", "D" };
    const QStringList ports { "/dev/serial/by-id/usb-FTDI_A12345-if00-port0", "rfc2217://station1:3001",
                              "tcp://10.0.0.7:4001", "/dev/ttyUSB3" };
    const QList<qint32> bauds { 115200, 9600, 115200, 115200 };
    // D gives the same 115200 that A and C get by default, so only baudGiven tells a stated rate
    // from an assumed one.
    const QList<bool> given { false, true, false, true };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(station.sockets.at(i).name, names.at(i));
        QCOMPARE(station.sockets.at(i).port, ports.at(i));
        QCOMPARE(station.sockets.at(i).baud, bauds.at(i));
        QCOMPARE(station.sockets.at(i).baudGiven, given.at(i));
        QCOMPARE(station.socketIndex(names.at(i)), i);
    }
    QCOMPARE(station.socketIndex(QStringLiteral("E")), -1);

    // Without sockets the station has none (a run names its --port).
    StationFile plain;
    QVERIFY2(StationFile::read(write(Head), plain, error), qPrintable(error));
    QVERIFY(plain.sockets.isEmpty());
}

void StationFileTest::badSocketsAreRefusedWhereTheyAre_data()
{
    // The where column is line:column, both counted from 1, in the whole file with Head in front.
    QTest::addColumn<QByteArray>("sockets");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown key in a socket")
        << QByteArray("sockets:\n  - {name: A, port: /dev/ttyUSB0, speed: 9600}\n") << "5:35"
        << "unknown key 'speed' in a socket";
    QTest::newRow("unknown key at the top")
        << QByteArray("socket:\n  - {name: A, port: /dev/ttyUSB0}\n") << "4:1" << "unknown key 'socket'";
    // The position is that of the second name's value, not of the first use.
    QTest::newRow("a name twice")
        << QByteArray("sockets:\n  - {name: A, port: /dev/ttyUSB0}\n  - {name: A, port: /dev/ttyUSB1}\n") << "6:12"
        << "the socket name 'A' is given twice";
    QTest::newRow("a port twice")
        << QByteArray("sockets:\n  - {name: A, port: /dev/ttyUSB0}\n  - name: B\n    port: /dev/ttyUSB0\n") << "7:11"
        << "the port /dev/ttyUSB0 is given to socket A already";
    QTest::newRow("a network port twice")
        << QByteArray("sockets:\n  - {name: A, port: tcp://h:4001}\n  - {name: B, port: tcp://h:4001}\n") << "6:21"
        << "given to socket A already";
    // A missing key has no place of its own, so the error points to the start of the socket's
    // mapping.
    QTest::newRow("no port")
        << QByteArray("sockets:\n  - {name: A}\n") << "5:5" << "a socket needs port:";
    QTest::newRow("no name")
        << QByteArray("sockets:\n  - {port: /dev/ttyUSB0}\n") << "5:5" << "a socket needs name:";
    QTest::newRow("baud not a rate")
        << QByteArray("sockets:\n  - {name: A, port: /dev/ttyUSB0, baud: 12345}\n") << "5:41" << "baud must be one of";
    // The rate itself is a valid one; it is refused because of the port's kind, at the baud value.
    QTest::newRow("baud on a raw tcp port")
        << QByteArray("sockets:\n  - {name: A, port: tcp://h:4001, baud: 9600}\n") << "5:41"
        << "baud does not apply to a tcp:// port";
    // The port's own message is translated; where it is counts here.
    QTest::newRow("a network port without its port number")
        << QByteArray("sockets:\n  - {name: A, port: rfc2217://station1}\n") << "5:21" << "";
    QTest::newRow("a name with =")
        << QByteArray("sockets:\n  - {name: A=1, port: /dev/ttyUSB0}\n") << "5:12" << "without '='";
    QTest::newRow("sockets not a list")
        << QByteArray("sockets: /dev/ttyUSB0\n") << "4:10" << "sockets must be a list";
    // An empty list is refused like a plain value; a station without sockets leaves the key out.
    QTest::newRow("an empty list")
        << QByteArray("sockets: []\n") << "4:10" << "sockets must be a list";
    QTest::newRow("a socket not a mapping")
        << QByteArray("sockets:\n  - /dev/ttyUSB0\n") << "5:5" << "a socket must be a mapping";
}

void StationFileTest::badSocketsAreRefusedWhereTheyAre()
{
    QFETCH(QByteArray, sockets);
    QFETCH(QString, where);
    QFETCH(QString, message);
    const QString path = write(Head + sockets);
    StationFile station;
    // A marker that shows if a failing read writes to its output.
    station.station = QStringLiteral("untouched");
    QString error;
    QVERIFY(!StationFile::read(path, station, error));
    // The closing ": " pins the whole column: an expected 5:4 could not pass for 5:41.
    QVERIFY2(error.startsWith(path + QLatin1Char(':') + where + QStringLiteral(": ")), qPrintable(error));
    QVERIFY2(error.contains(message), qPrintable(error));
    // A refused file leaves nothing half read.
    QCOMPARE(station.station, QStringLiteral("untouched"));
    // In rows such as "a name twice" the first socket is good, yet it must not be handed out
    // either.
    QVERIFY(station.sockets.isEmpty());
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(StationFileTest)
#include "tst_stationfile.moc"
