// The VNC server gets a partner's bytes only in whole messages: the proxy
// cuts what comes into the handshake's steps and the client's messages, ends
// a connection that sends what no server here takes, and ends one that leaves
// a message half sent; so a partner holding half a message, before the
// password or after, holds up neither the partners in nor a new one.
#include "desktop.h"
#include "farhost.h"
#include "partnerhands.h"
#include "sharedrun.h"
#include "sharingrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

const QString VERSION = "524642203030332e3030380a"; // "RFB 003.008\n"
const QString HANDSHAKE = VERSION + "02" + QString(32, '0') + "01";
const QString KEY = "0401000000000061";

// What the proxy passes on of each piece, as messagecheck.py tells.
QStringList passed(const QStringList &pieces)
{
    QProcess check;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GATE_DIR", GATE_DIR);
    check.setProcessEnvironment(environment);
    check.start("/usr/bin/python3", QStringList{MESSAGE_CHECK} + pieces);
    if (!check.waitForFinished(20000) || check.exitCode() != 0)
        return {"failed: " + QString::fromUtf8(check.readAllStandardError())};
    return QString::fromLatin1(check.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A partner on the far host who holds half a message (halfmessage.py).
class Holder {
public:
    Holder(const FarHost &far, int web_port, const QString &mode, const QString &source, const QString &password)
    {
        QStringList command = far.launcher();
        command << "/usr/bin/python3" << HALF_MESSAGE << QString::number(web_port) << mode << "--host"
                << FarHost::NEAR_ADDRESS << "--source" << source << "--password" << password;
        process.start(command.takeFirst(), command);
    }
    ~Holder()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    // Whether its output has `text` within `timeout_ms`.
    bool says(const QByteArray &text, int timeout_ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!output.contains(text) && waited.elapsed() < timeout_ms && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(50);
            output += process.readAllStandardOutput();
        }
        output += process.readAllStandardOutput();
        return output.contains(text);
    }
    QByteArray output;

private:
    QProcess process;
};

// The memory the run's processes whose command line names `program` hold,
// in MB.
double resident_mb(const SharingRun &run, const QString &program)
{
    double kb = 0;
    for (const pid_t pid : SharingRun::marked_by(run.pid())) {
        QFile command(QString("/proc/%1/cmdline").arg(pid)), status(QString("/proc/%1/status").arg(pid));
        if (!command.open(QIODevice::ReadOnly) || !command.readAll().contains(program.toLatin1()) ||
            !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                kb += line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return kb / 1024;
}

} // namespace

class TestWholeMessages : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void cut_into_whole_messages_data()
    {
        // `pieces`: the partner's bytes as they come; `expected`: what is
        // passed on of each ("-": nothing yet)
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a version in halves") << QStringList{VERSION.left(14), VERSION.mid(14)} << QStringList{"-", VERSION};
        QTest::newRow("the handshake at once, then a pointer event in halves")
            << QStringList{HANDSHAKE + KEY + "05000064", "00c8"} << QStringList{HANDSHAKE + KEY, "0500006400c8"};
        QTest::newRow("version 3.3: no security type, the password's answer")
            << QStringList{"524642203030332e3030330a" + QString(32, '0') + "01" + KEY}
            << QStringList{"524642203030332e3030330a" + QString(32, '0') + "01" + KEY};
        QTest::newRow("no security: no answer to a password")
            << QStringList{VERSION + "0101" + KEY} << QStringList{VERSION + "0101" + KEY};
        QTest::newRow("byte by byte, a key event") << QStringList{HANDSHAKE, "04", "01", "0000", "000000", "61"}
                                                   << QStringList{HANDSHAKE, "-", "-", "-", "-", KEY};
        const QString encodings = "0200000200000000" "00000007", request = "03000000000000400040";
        const QString text = "06000000000000026869", extended = "06000000fffffffc01000000";
        const QString fence = "f80000000000000003" "616263", desktop_size = "fb00040003000100" + QString(32, '0');
        QTest::newRow("lengths read from the message")
            << QStringList{HANDSHAKE + encodings + request, text + extended.left(10), extended.mid(10) + fence + desktop_size}
            << QStringList{HANDSHAKE + encodings + " asks " + request, text, extended + fence + desktop_size};
        QTest::newRow("a partner who may not act: the picture asked for, nothing else")
            << QStringList{"--watching", HANDSHAKE + KEY + "0500006400c8" + request + text, "ff00000100000000000000260300"}
            << QStringList{HANDSHAKE + " asks " + request, "-"};
        QTest::newRow("a message no server here takes") << QStringList{HANDSHAKE, "07000000"} << QStringList{HANDSHAKE, "refused"};
        QTest::newRow("a text longer than the server takes")
            << QStringList{HANDSHAKE, "060000007fffffff"} << QStringList{HANDSHAKE, "refused"};
        QTest::newRow("a security type not offered") << QStringList{VERSION + "10"} << QStringList{"refused"};
        QTest::newRow("no protocol at all") << QStringList{"474554202f20485454502f31"} << QStringList{"refused"};
    }
    void cut_into_whole_messages()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, expected);
        QCOMPARE(passed(pieces), expected);
    }

    void frames_asked_for_next_to_the_server_data()
    {
        // `pieces`: the partner's bytes, and the server's ("<"); `expected`:
        // what is passed on of each, or the verdict a piece of the server's
        // brought, and the request the proxy would then make on the
        // partner's behalf (" asks ...")
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("expected");
        const QString next = "03010000000004000300", whole = "03000000000004000300";
        const QString larger = "03010000000005000320", continuous = "96010000000004000300";
        // 1024 x 768, 32 bits a pixel of 24-bit colour, named "x"
        const QString server = "<" + VERSION + "0102" + QString(32, 'a') + "00000000" "04000300"
                               "2018000100ff00ff00ff100800000000" "00000001" "78";
        // a frame of one rectangle, filled with one colour (Tight)
        const QString frame = "00000001" "0000000004000300" "00000007" "80" "102030";
        // one of each kind x11vnc sends, the last rectangle marked: JPEG; two
        // colours and their bits; a few pixels as they are, compressed; the
        // pointer's shape; a copied area; a ZRLE and a Hextile rectangle
        const QString every_kind = QString("0000ffff")
            + "0000000000100004" "00000007" "90" "05" "0102030405"
            + "0000000000100004" "00000007" "40" "01" "01" "aabbcc" "ddeeff" "0102030405060708"
            + "0000000000020002" "00000007" "00" "03" "010203"
            + "0000000000020002" "ffffff11" + QString(32, '1') + "c0c0"
            + "0010001000100010" "00000001" "00000000"
            + "0000000000100010" "00000010" "00000002" "0102"
            + "0000000000100010" "00000005" "1a" "11223344" "01" "55667788" "0011"
            + "0000000000000000" "ffffff20";
        QTest::newRow("the partner's next frame asked for by the proxy")
            << QStringList{HANDSHAKE + next} << QStringList{HANDSHAKE + " asks " + next};
        QTest::newRow("a partner near: one frame for each of its requests, asked once the server began one")
            << QStringList{HANDSHAKE + next, server, KEY, "<" + frame, next, "<" + frame}
            << QStringList{HANDSHAKE + " asks " + next, "right", KEY, "-", "- asks " + next, "-"};
        QTest::newRow("a partner two frames away: two more asked ahead, no more")
            << QStringList{"--round-trip=40", HANDSHAKE + next, server, KEY, "<" + frame, "<" + frame, "<" + frame, next, "<" + frame}
            << QStringList{HANDSHAKE + " asks " + next, "right", KEY, "- asks " + next, "- asks " + next, "-",
                           "- asks " + next, "-"};
        // 32 x 32 pixels as they are: 4 KB
        const QString large = "00000001" "0000000000200020" "00000000" + QString(8192, '1');
        QTest::newRow("a frame of many bytes waiting at the page: no more ahead until the page reads it")
            << QStringList{"--round-trip=40", HANDSHAKE + next, server, "<" + large, "<" + frame, next}
            << QStringList{HANDSHAKE + " asks " + next, "right", "- asks " + next, "-", "- asks " + next};
        QTest::newRow("a frame in pieces: one frame ahead, not one a piece")
            << QStringList{"--round-trip=40", HANDSHAKE + next, server, "<" + frame.left(8), "<" + frame.mid(8, 20),
                           "<" + frame.mid(28), "<" + frame + frame.left(2), "<" + frame.mid(2)}
            << QStringList{HANDSHAKE + " asks " + next, "right", "- asks " + next, "-", "-", "- asks " + next, "-"};
        QTest::newRow("frames of every kind followed to their ends")
            << QStringList{"--round-trip=40", HANDSHAKE + next, server, "<" + every_kind, "<" + frame, next, "<" + frame}
            << QStringList{HANDSHAKE + " asks " + next, "right", "- asks " + next, "- asks " + next, "-", "- asks " + next};
        QTest::newRow("a message not known: each of the partner's requests made once")
            << QStringList{"--round-trip=40", HANDSHAKE + next, server, "<ee" + frame, next, next}
            << QStringList{HANDSHAKE + " asks " + next, "right", "- asks " + next, "- asks " + next, "- asks " + next};
        QTest::newRow("requests that come together: one")
            << QStringList{HANDSHAKE + next + next + next, server, "<" + frame}
            << QStringList{HANDSHAKE + " asks " + next, "right", "-"};
        QTest::newRow("a picture asked for whole: as asked, once the link has room")
            << QStringList{HANDSHAKE + whole, server, "<" + frame} << QStringList{HANDSHAKE + " asks " + whole, "right", "-"};
        QTest::newRow("the same picture asked for whole again and again: once")
            << QStringList{HANDSHAKE + whole + whole + next + whole} << QStringList{HANDSHAKE + " asks " + whole + next};
        QTest::newRow("the desktop's new size: the area of the partner's last request")
            << QStringList{"--round-trip=20", HANDSHAKE + next, server, "<" + frame, larger, "<" + frame}
            << QStringList{HANDSHAKE + " asks " + next, "right", "- asks " + next, "-", "- asks " + larger};
        QTest::newRow("continuous updates turned on: left to the server")
            << QStringList{HANDSHAKE + continuous + next, server, "<" + frame}
            << QStringList{HANDSHAKE + continuous + next, "right", "-"};
        QTest::newRow("continuous updates turned off again: asked for by the proxy")
            << QStringList{HANDSHAKE + continuous, "96000000000004000300" + next}
            << QStringList{HANDSHAKE + continuous, "96000000000004000300 asks " + next};
    }

    void frames_asked_for_next_to_the_server()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, expected);
        QCOMPARE(passed(pieces), expected);
    }

    void the_servers_verdict_is_told_once_data()
    {
        // the server's pieces begin "<"; `expected`: the verdict each
        // brought, "-" for none, or what the partner's passed on
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("expected");
        const QString challenge = QString(32, 'a'), response = QString(32, 'b');
        const QString server_init = "0004000300" + QString(34, '0') + "00000001" "78";
        const QString reason = "0000000e" "61757468656e7469636174696f6e"; // "authentication"
        QTest::newRow("3.8, a wrong password")
            << QStringList{"<" + VERSION, VERSION, "<0102", "02", "<" + challenge, response, "<00000001" + reason}
            << QStringList{"-", VERSION, "-", "02", "-", response, "wrong"};
        QTest::newRow("3.8, the right one, its answer in halves and the picture after")
            << QStringList{"<" + VERSION, VERSION, "<0102", "02", "<" + challenge, response, "<0000", "<0000" + server_init,
                           "<" + server_init}
            << QStringList{"-", VERSION, "-", "02", "-", response, "-", "right", "-"};
        const QString version33 = "524642203030332e3030330a";
        QTest::newRow("3.3, the server chooses the password")
            << QStringList{"<" + VERSION, version33, "<00000002" + challenge, response, "<00000001"}
            << QStringList{"-", version33, "-", response, "wrong"};
        QTest::newRow("no password chosen: no verdict, whatever follows")
            << QStringList{"<" + VERSION, VERSION, "<020102", "01", "<00000000" + server_init + QString(40, 'c')}
            << QStringList{"-", VERSION, "-", "01", "-"};
        QTest::newRow("refused before the password: no verdict")
            << QStringList{"<" + VERSION, VERSION, "<00" + reason} << QStringList{"-", VERSION, "-"};
    }
    void the_servers_verdict_is_told_once()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, expected);
        QCOMPARE(passed(pieces), expected);
    }

    void a_half_message_holds_up_nobody_data()
    {
        QTest::addColumn<QString>("mode");  // halfmessage.py's
        QTest::addColumn<int>("addresses"); // how many hold one
        QTest::newRow("half a version, one address") << "version" << 1;
        QTest::newRow("half a version, 10 addresses") << "version" << 10;
        QTest::newRow("half a key event, one address") << "key" << 1;
        QTest::newRow("half a key event, 10 addresses") << "key" << 10;
    }
    void a_half_message_holds_up_nobody()
    {
        QFETCH(QString, mode);
        QFETCH(int, addresses);
        SharedRun shared(*desktop);
        QVERIFY2(shared.problem().isEmpty(), qPrintable(shared.problem()));
        auto &[home, run, password, far] = shared;
        const QStringList others = far.add_addresses(addresses + 1, FarHost::Spread::IPv4Networks);
        QCOMPARE(others.size(), addresses + 1);
        Controller in(run.web_port(), password, far);
        QCOMPARE(in.ask().value("auth").toString(), QString("ok"));

        std::vector<std::unique_ptr<Holder>> holders;
        for (int i = 0; i < addresses; ++i)
            holders.push_back(std::make_unique<Holder>(far, run.web_port(), mode, others.at(i), password));
        for (auto &holder : holders)
            QVERIFY2(holder->says("\"holding\"", 20000), holder->output.constData());

        // the partner in keeps its picture: each frame asked for comes
        // (the server would wait for the rest of a half message 20 s)
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 8000)
            QVERIFY2(in.ask("frame", 5000).value("frame").toBool(), qPrintable(QString::number(watched.elapsed())));
        // a new partner gets in meanwhile
        Controller newcomer(run.web_port(), password, far, others.last());
        QCOMPARE(newcomer.ask({}, 10000).value("auth").toString(), QString("ok"));
        // and the halves are ended by the front, not held
        for (auto &holder : holders)
            QVERIFY2(holder->says("\"ended\"", 20000), holder->output.constData());

        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    // A partner who asks for the whole screen again and again, uncompressed,
    // and reads none of it: the proxy never waits to send to it, so x11vnc
    // never waits to write, and the requests wait for the room on that
    // partner's link, so no frames pile up in the proxy; the partner in
    // keeps its picture.
    void a_partner_who_reads_nothing_holds_up_nobody()
    {
        // far below the frames asked for: 3 MB each, 50 a second
        constexpr double MOST_PROXY_MB = 200;
        SharedRun shared(*desktop);
        QVERIFY2(shared.problem().isEmpty(), qPrintable(shared.problem()));
        auto &[home, run, password, far] = shared;
        const QStringList others = far.add_addresses(1, FarHost::Spread::IPv4Networks);
        QCOMPARE(others.size(), 1);
        Controller in(run.web_port(), password, far);
        QCOMPARE(in.ask().value("auth").toString(), QString("ok"));
        Holder hoarder(far, run.web_port(), "hoard", others.first(), password);
        QVERIFY2(hoarder.says("\"holding\"", 20000), hoarder.output.constData());

        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 8000)
            QVERIFY2(in.ask("frame", 5000).value("frame").toBool(), qPrintable(QString::number(watched.elapsed())));
        const double proxy_mb = resident_mb(run, "websockify");
        qInfo("the proxy's processes hold %.0f MB", proxy_mb);
        QVERIFY2(proxy_mb < MOST_PROXY_MB, qPrintable(QString::number(proxy_mb)));
        QVERIFY2(!hoarder.says("\"error\"", 0), hoarder.output.constData());

        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }
};

QTEST_GUILESS_MAIN(TestWholeMessages)
#include "tst_wholemessages.moc"
