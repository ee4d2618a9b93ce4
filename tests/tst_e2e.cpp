// The whole road from the partner's chair: the real program on a desktop, the
// password read off its window, noVNC in Chromium logging in through the
// proxy, the clipboard both ways.
#include "desktop.h"
#include "partnerpage.h"
#include "sharingrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QList<int> ROOT_COLOUR{0x33, 0x66, 0x99};

QJsonObject wait_for(QProcess &browser, QByteArray &buffer, const QString &key)
{
    return wait_for_report(browser, buffer, key, 90000);
}

// The desktop's selection `selection` as UTF-8, as an application asks for it.
QString selection_text(const Desktop &desktop, const QString &selection)
{
    return desktop.run("xclip", {"-o", "-selection", selection, "-t", "UTF8_STRING"});
}

QList<int> colour(const QJsonValue &value)
{
    QList<int> rgb;
    for (const QJsonValue &part : value.toArray())
        rgb << part.toInt();
    return rgb;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void partner_sees_and_controls_the_desktop()
    {
        Desktop desktop(true);
        QVERIFY(desktop.ok());
        desktop.run("xsetroot", {"-solid", "#336699"});
        // the usual Russian desktop: English and Russian, English active
        desktop.run("setxkbmap", {"-layout", "us,ru"});

        // a white window at a known place that records what reaches it
        QProcess recorder;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", desktop.display());
        recorder.setProcessEnvironment(environment);
        recorder.start("stdbuf", {"-oL", "xev", "-geometry", "200x150+700+80", "-event", "keyboard", "-event", "button"});
        // xev names its window first thing: "Outer window is 0x…" (line-buffered:
        // into a pipe it would hold the line until an event comes)
        QByteArray events;
        static const QRegularExpression outer("Outer window is (0x[0-9a-fA-F]+)");
        QTRY_VERIFY_WITH_TIMEOUT(outer.match(QString::fromLatin1(events += recorder.readAllStandardOutput())).hasMatch(),
                                 20000);
        const QString marker = QString::number(outer.match(QString::fromLatin1(events)).captured(1).toUInt(nullptr, 16));
        // mapped, and framed and placed by the window manager (it sets the
        // frame's extents once it has), so that its place is final
        QTRY_VERIFY_WITH_TIMEOUT(desktop.run("xwininfo", {"-id", marker}).contains("IsViewable"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(desktop.run("xprop", {"-id", marker, "_NET_FRAME_EXTENTS"}).contains(" = "), 20000);
        const auto marker_area = desktop.geometry(marker);

        QTemporaryDir home;
        SharingRun run(desktop, home.path());
        QVERIFY2(run.wait_for_address(), qPrintable(run.standard_error()));
        const QString window = desktop.wait_for_window("Veskor");
        QVERIFY(!window.isEmpty());
        const QString password = desktop.copy_password(window);
        QVERIFY2(QRegularExpression("^\\d{7}$").match(password).hasMatch(), qPrintable(password));
        QString wrong = password;
        wrong[0] = QChar('0' + (password[0].digitValue() + 1) % 10);

        const QString outdir = QDir::currentPath();
        desktop.run("import", {"-window", "root", outdir + "/desktop-with-window.png"});
        const int inside_x = marker_area[0] + marker_area[2] - 15, inside_y = marker_area[1] + marker_area[3] - 15;
        // Cyrillic, dashes, signs and CR/LF line ends; then a text as long as
        // the server passes on (it sends at most 128 KiB of its cut buffer)
        const QString greeting = QString::fromUtf8("Привет, мир — ёЁ №5\r\nвторая строка «в кавычках»");
        QString long_text;
        const QString line = QString::fromUtf8("Съешь же ещё этих мягких французских булок, да выпей чаю. 0123456789\n");
        while ((long_text + line).toUtf8().size() <= 128 * 1024)
            long_text += line;
        const QString reply = QString::fromUtf8("Ответ партнёра: ёЁ №7 — café\nещё строка");
        QTemporaryDir texts;
        const QJsonObject config{
            {"copied", QJsonArray{greeting, long_text}},
            {"paste", reply},
            {"url", run.address()},
            {"password", password},
            {"wrongPassword", wrong},
            {"samples", QJsonArray{QJsonArray{5, 760}, QJsonArray{inside_x, inside_y}}},
            {"click", QJsonArray{inside_x - 5, inside_y - 5}},
            {"key", "q"},
            // «привет» on a Russian keyboard: its keys are those of "ghbdtn"
            {"typed", QJsonArray{QJsonArray{QString::fromUtf8("п"), "KeyG"}, QJsonArray{QString::fromUtf8("р"), "KeyH"},
                                 QJsonArray{QString::fromUtf8("и"), "KeyB"}, QJsonArray{QString::fromUtf8("в"), "KeyD"},
                                 QJsonArray{QString::fromUtf8("е"), "KeyT"}, QJsonArray{QString::fromUtf8("т"), "KeyN"}}},
            {"outdir", outdir}};
        QProcess browser;
        browser.setWorkingDirectory(E2E_DIR);
        // too long for a command line: a file
        QFile config_file(texts.filePath("config.json"));
        QVERIFY(config_file.open(QIODevice::WriteOnly));
        config_file.write(QJsonDocument(config).toJson(QJsonDocument::Compact));
        config_file.close();
        browser.start("node", {"browser.mjs", config_file.fileName()});
        QByteArray buffer;

        const QJsonObject connected = wait_for(browser, buffer, "connected");
        QVERIFY2(connected.value("connected").toBool(), qPrintable(QJsonDocument(connected).toJson()));
        QCOMPARE(colour(connected.value("size")), (QList<int>{1024, 768}));
        // the printed address connects by itself: the partner only types the password
        QVERIFY(connected.value("straightToPassword").toBool());
        const QJsonArray pixels = connected.value("pixels").toArray();
        QCOMPARE(colour(pixels.at(0)), ROOT_COLOUR);
        QCOMPARE(colour(pixels.at(1)), (QList<int>{255, 255, 255}));

        // the click and the key reached the desktop; the browser has sent them
        // when it reports, the server handles them a moment later
        QTRY_VERIFY_WITH_TIMEOUT((events += recorder.readAllStandardOutput()).contains("ButtonPress"), 5000);
        const QString pointer = desktop.run("xdotool", {"getmouselocation", "--shell"});
        QVERIFY2(pointer.contains(QString("X=%1\n").arg(inside_x - 5)) && pointer.contains(QString("Y=%1\n").arg(inside_y - 5)),
                 qPrintable(pointer));
        // the click gave the window the focus; only then is the key typed
        QTRY_COMPARE_WITH_TIMEOUT(desktop.run("xdotool", {"getwindowfocus"}).trimmed(), marker, 5000);
        browser.write("key\n");
        QTRY_VERIFY_WITH_TIMEOUT((events += recorder.readAllStandardOutput()).contains("(keysym 0x71, q)"), 5000);
        // the Russian word the partner typed arrives as typed, not as "ghbdtn"
        const QByteArray word = "Cyrillic_pe).*Cyrillic_er).*Cyrillic_i).*Cyrillic_ve).*Cyrillic_ie).*Cyrillic_te)";
        const QRegularExpression typed(QString::fromLatin1(word).replace(")", "\\)"), QRegularExpression::DotMatchesEverythingOption);
        QTRY_VERIFY2_WITH_TIMEOUT(typed.match(QString::fromLatin1(events += recorder.readAllStandardOutput())).hasMatch(),
                                  events.right(2000).constData(), 5000);

        // what the user copies reaches the partner's clipboard panel intact,
        // in the first seconds after the login as later
        QCOMPARE(wait_for(browser, buffer, "clipboard").value("clipboard").toString(), QString("ready"));
        for (const QString &text : {greeting, long_text}) {
            QFile file(texts.filePath("copied"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
            file.close();
            // the copying application, serving the selection in the foreground
            QProcess copier;
            copier.setProcessEnvironment(environment);
            copier.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", file.fileName()});
            QVERIFY(copier.waitForStarted());
            QTRY_COMPARE_WITH_TIMEOUT(selection_text(desktop, "clipboard"), text.trimmed(), 10000);
            browser.write("copied\n");
            const QJsonObject copied = wait_for(browser, buffer, "copied");
            copier.kill();
            copier.waitForFinished(5000);
            QVERIFY2(copied.value("copied").toBool(), qPrintable(QJsonDocument(copied).toJson(QJsonDocument::Compact)));
        }
        // what the partner pastes in the panel reaches both selections, as
        // UTF-8 for applications that ask for it and Latin-1 where it fits
        QVERIFY(wait_for(browser, buffer, "pasted").value("pasted").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(selection_text(desktop, "clipboard"), reply, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(selection_text(desktop, "primary"), reply, 10000);
        const QString targets = desktop.run("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"});
        QVERIFY2(targets.contains("UTF8_STRING") && targets.contains("STRING"), qPrintable(targets));

        // while the desktop keeps changing, the page asks for each next frame
        // as soon as one begins to arrive, not once it has arrived and been
        // drawn (a round trip a frame on a distant link), and asks once a
        // frame: never more than one frame asked for ahead
        QVERIFY(wait_for(browser, buffer, "recording").value("recording").toBool());
        browser.write("moving\n");
        QElapsedTimer moving;
        moving.start();
        for (int change = 0; !buffer.contains("\"frames\"") && moving.elapsed() < 60000; ++change) {
            desktop.run("xsetroot", {"-solid", change % 2 ? "#336699" : "#996633"});
            browser.waitForReadyRead(5);
            buffer += browser.readAllStandardOutput();
        }
        const QJsonObject frames = wait_for(browser, buffer, "frames").value("frames").toObject();
        const QString seen = QJsonDocument(frames).toJson(QJsonDocument::Compact);
        qInfo("while the desktop changed: %s", qPrintable(seen));
        QVERIFY2(frames.value("frames").toInt() >= 12, qPrintable(seen));
        QCOMPARE(frames.value("askedAhead").toInt(), frames.value("frames").toInt());
        QVERIFY2(frames.value("mostAhead").toInt() <= 1, qPrintable(seen));
        desktop.run("xsetroot", {"-solid", "#336699"});

        const QJsonObject refused = wait_for(browser, buffer, "wrong").value("wrong").toObject();
        QVERIFY2(!refused.isEmpty(), "no report on the wrong password");
        QVERIFY(!refused.value("connected").toBool());
        QVERIFY2(!refused.value("frame").toBool(), "the intruder's page got a frame of the desktop");
        QVERIFY2(refused.value("status").toString().contains("rejected"), qPrintable(refused.value("status").toString()));

        QCOMPARE(wait_for(browser, buffer, "key_status").value("key_status").toInt(), 404);
        QVERIFY(wait_for(browser, buffer, "ready").value("ready").toBool());

        desktop.run("wmctrl", {"-c", "Veskor"});
        QVERIFY(run.wait_for_exit());
        QCOMPARE(run.status(), 0);
        browser.write("closed\n");
        browser.closeWriteChannel();
        const QJsonObject ended = wait_for(browser, buffer, "disconnected");
        QVERIFY2(ended.value("disconnected").toBool(), qPrintable(QJsonDocument(ended).toJson()));
        QVERIFY2(ended.value("status").toString().contains("connection is closed") ||
                     ended.value("status").toString().contains("Disconnected"),
                 qPrintable(ended.value("status").toString()));
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
        QVERIFY(!SharingRun::port_listening(run.web_port()));
        QVERIFY(browser.waitForFinished(30000));
        recorder.kill();
        recorder.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
