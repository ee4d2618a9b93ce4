// A window moving on the desktop while the partner watches (Chromium on a
// host of the test's own). Over a slow link that holds its frames back the
// partner's page asks for lossy frames while it moves and, once it is
// still, for the area they drew again at the quality chosen, so that the
// partner's picture ends as sharp as it would have been. Over a fast link
// the page keeps the chosen quality on a quiet machine; a busy one may hold
// the frames' bytes back as a slow link does, and the picture then ends as
// sharp all the same. The page has the browser decode the JPEG tiles off its
// own thread; a browser that refuses gets them drawn as pictures all the same.
#include "desktop.h"
#include "farhost.h"
#include "partnerpage.h"
#include "sharedrun.h"
#include "sharingrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// noVNC's own quality, which the printed address leaves as it is
constexpr int CHOSEN_QUALITY = 6;

// Mean difference of the channels of two pictures over an area: a few
// levels where JPEG of the chosen quality made the tiles, tens where JPEG
// of the lowest made them.
double mean_difference(const QImage &a, const QImage &b, const QRect &area)
{
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * area.width() * area.height());
}

// Whether two large frames came back to back, the second begun as soon as
// the first had come: over a slow link, the link then held the moving
// window back. A desktop too busy to have the next frame ready leaves the
// link idle between frames; frames that come seldom are no motion for the
// page to send lossy.
bool large_frames_back_to_back(const QJsonArray &frames)
{
    constexpr double LARGE_BYTES = 20000, BACK_TO_BACK_MS = 50;
    for (int i = 1; i < frames.size(); ++i) {
        const QJsonObject last = frames[i - 1].toObject(), next = frames[i].toObject();
        if (last.value("bytes").toDouble() >= LARGE_BYTES && next.value("bytes").toDouble() >= LARGE_BYTES &&
            next.value("began").toDouble() - last.value("ended").toDouble() < BACK_TO_BACK_MS)
            return true;
    }
    return false;
}

// A relay on the far host that holds each chunk for half a round trip in
// each direction once told to (`lengthen`): a partner far away (the kernel
// here has no delay of its own to add). Its port on the far host's loopback
// leads to `port` here.
class FarRelay {
public:
    FarRelay(const FarHost &far, int port, int round_trip_ms)
    {
        const QStringList launcher = far.launcher();
        relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relay.start(launcher.first(), launcher.mid(1) + QStringList{LINK_RELAY, "127.0.0.1", QString::number(port),
                                                                    FarHost::NEAR_ADDRESS, QString::number(port),
                                                                    "+" + QString::number(round_trip_ms / 2),
                                                                    directory.filePath("arrivals")});
        ready = relay.waitForReadyRead(20000) && relay.readAll().contains("ready");
    }
    ~FarRelay() { stop(); }
    bool ok() const { return ready; }
    // From now on the link is long.
    bool lengthen() { return ::kill(static_cast<pid_t>(relay.processId()), SIGUSR1) == 0; }
    // When the server's bytes reached the far end of the link (ms since the
    // epoch) and how many each time; the relay ends.
    std::vector<std::pair<double, double>> arrivals()
    {
        stop();
        std::vector<std::pair<double, double>> found;
        QFile file(directory.filePath("arrivals"));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (const QList<QByteArray> fields = line.split(' '); fields.size() == 2)
                    found.emplace_back(fields[0].toDouble(), fields[1].toDouble());
        return found;
    }

private:
    void stop()
    {
        if (relay.state() == QProcess::NotRunning)
            return;
        relay.terminate();
        relay.waitForFinished(5000);
    }

    QTemporaryDir directory;
    QProcess relay;
    bool ready = false;
};

} // namespace

class TestSlowLink : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void a_moved_window_ends_sharp_data()
    {
        QTest::addColumn<double>("mbit");
        QTest::addColumn<bool>("lossy_while_moving");
        // whether the browser decodes the pictures off the page's thread
        QTest::addColumn<bool>("bitmaps");
        QTest::newRow("a slow link: lossy while it moves") << 2.0 << true << true;
        QTest::newRow("a fast link") << 0.0 << false << true;
        QTest::newRow("a fast link, a browser that decodes no picture off the page's thread") << 0.0 << false << false;
    }

    void a_moved_window_ends_sharp()
    {
        QFETCH(double, mbit);
        QFETCH(bool, lossy_while_moving);
        QFETCH(bool, bitmaps);
        desktop->run("xsetroot", {"-solid", "#404040"});
        SharedRun shared(*desktop);
        QVERIFY2(shared.problem().isEmpty(), qPrintable(shared.problem()));
        auto &[home, run, password, far] = shared;
        QTemporaryDir pictures;
        const QString canvas_png = pictures.filePath("canvas.png"), screen_png = pictures.filePath("screen.png");
        PartnerPage page(far, "slowlink.mjs", {run.address(), password, FarHost::NEAR_ADDRESS, canvas_png, bitmaps ? "" : "refused"});
        const QJsonObject connected = page.wait_for("connected");
        QVERIFY2(connected.value("connected").toBool(), qPrintable(as_text(connected)));
        // the partner's link slows down once they are in (the page's own
        // files over a slow link are the link benchmark's)
        if (mbit > 0)
            QVERIFY(far.limit_toward(mbit));

        // a terminal of anti-aliased text, which x11vnc partly sends as JPEG
        QProcess terminal;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", desktop->display());
        terminal.setProcessEnvironment(environment);
        terminal.start("xterm", {"-title", "moved", "-fa", "DejaVu Sans Mono", "-fs", "11", "-geometry", "70x22+20+60",
                                 "-bg", "white", "-fg", "black", "+sb", "-e", "less", "/usr/share/common-licenses/GPL-3"});
        const QString window = desktop->wait_for_window("moved");
        QVERIFY(!window.isEmpty());
        const QList<int> before = desktop->geometry(window);
        // dragged to the right for 3 s, as a person drags it
        QElapsedTimer dragging;
        dragging.start();
        while (dragging.elapsed() < 3000)
            desktop->run("xdotool", {"windowmove", window, QString::number(20 + dragging.elapsed() / 10), "60"});
        const QList<int> after = desktop->geometry(window);
        QVERIFY(after[0] > before[0] + 200);

        page.send("still");
        const QJsonObject still = page.wait_for("still");
        QVERIFY2(still.value("still").toBool(), qPrintable(as_text(still)));
        QList<int> qualities;
        for (const QJsonValue &quality : still.value("qualities").toArray())
            qualities << quality.toInt();
        const QJsonArray areas = still.value("areas").toArray();
        const bool back_to_back = large_frames_back_to_back(still.value("frames").toArray());
        QJsonObject asked = still;
        asked.remove("frames");
        const QString asked_text = as_text(asked);
        qInfo("the page asked for: %s; %s", qPrintable(asked_text),
              back_to_back ? "large frames came back to back"
                           : "no two large frames came back to back (the desktop had none ready)");
        // what the lossy frames drew is asked for again; whether that
        // covers the window's last place, the picture shows below
        if (lossy_while_moving && back_to_back)
            QVERIFY2(qualities.contains(0) && !areas.isEmpty(), qPrintable(asked_text));
        if (!qualities.isEmpty())
            QVERIFY2(qualities.last() == CHOSEN_QUALITY, qPrintable(asked_text));
        if (!areas.isEmpty())
            QVERIFY2(qualities.contains(0), qPrintable(asked_text));
        // JPEG tiles went to the browser to decode, refused or not
        QVERIFY2(still.value("bitmaps").toInt() > 0, qPrintable(asked_text));
        const QRect moved_to(after[0], after[1], after[2], after[3]);

        // what the partner sees of the window is what the desktop shows,
        // within what JPEG of the chosen quality changes
        desktop->run("import", {"-window", "root", screen_png});
        const QImage canvas(canvas_png), screen(screen_png);
        QCOMPARE(canvas.size(), screen.size());
        const double difference = mean_difference(canvas, screen, moved_to);
        qInfo("the window's picture differs from the desktop's by %.2f levels on average", difference);
        QVERIFY2(difference < 3.0, qPrintable(QString::number(difference)));

        terminal.terminate();
        terminal.waitForFinished(5000);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    // A desktop that keeps changing, seen from far away: the partner is
    // shown frames as fast as the link carries them, not one a round trip,
    // and what waits on the link is no more than it carries in a round trip
    // and a frame or two, so a key's echo never queues behind frames.
    void motion_at_the_pace_of_the_link()
    {
        constexpr int ROUND_TRIP_MS = 200;
        // the flat colours of the whole screen, 60 a second, are more than
        // this link carries: a queue would build if nothing held it back
        constexpr double MBIT = 1, FLIPS_HZ = 60, FLIP_SECONDS = 7;
        // the proxy knows the longer round trip within three seconds
        constexpr double LEARNT_MS = 3000;
        constexpr double LINK_BYTES_PER_MS = MBIT * 1000 / 8;
        SharedRun shared(*desktop);
        QVERIFY2(shared.problem().isEmpty(), qPrintable(shared.problem()));
        auto &[home, run, password, far] = shared;
        FarRelay relay(far, run.web_port(), ROUND_TRIP_MS);
        QVERIFY(relay.ok());
        QTemporaryDir pictures;
        PartnerPage page(far, "slowlink.mjs", {run.address(), password, "127.0.0.1", pictures.filePath("canvas.png")});
        const QJsonObject connected = page.wait_for("connected");
        QFile proxy_log(home.path() + "/.vnc/websockify.log");
        proxy_log.open(QIODevice::ReadOnly);
        QVERIFY2(connected.value("connected").toBool(),
                 qPrintable(as_text(connected) + "\n" + run.standard_error() + "\n" + proxy_log.readAll().right(3000)));
        // the link becomes long and slow once the partner is in, as in the
        // test above
        QVERIFY(relay.lengthen());
        QVERIFY(far.limit_toward(MBIT));
        page.send("frames");
        page.wait_for("frames");

        QProcess flicker;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", desktop->display());
        flicker.setProcessEnvironment(environment);
        flicker.start(FLICKER, {QString::number(FLIPS_HZ), QString::number(FLIP_SECONDS)});
        QVERIFY(flicker.waitForFinished(60000));
        QList<double> flips;
        for (const QByteArray &line : flicker.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                flips << line.toDouble();
        QVERIFY(flips.size() > FLIPS_HZ * FLIP_SECONDS / 2);
        // what was still on its way has come once the page has drawn nothing for a while
        page.send("still");
        QVERIFY(page.wait_for("still").value("still").toBool());
        page.send("frames");
        const QJsonArray frames = page.wait_for("frames").value("frames").toArray();

        // frames a second once the proxy knows the link
        const double from = flips.first() + LEARNT_MS, to = flips.last();
        int shown = 0;
        QList<double> sizes;
        for (const QJsonValue &value : frames) {
            const QJsonObject frame = value.toObject();
            const double ended = frame.value("ended").toDouble();
            if (ended >= from && ended <= to) {
                ++shown;
                sizes << frame.value("bytes").toDouble();
            }
        }
        const double per_second = shown * 1000.0 / (to - from);
        std::sort(sizes.begin(), sizes.end());
        const double frame_bytes = sizes.value(sizes.size() / 2);
        // What waited on this side of the link at the last change: what
        // reached the far end after it without a pause (not what the page
        // asks for once the screen is still), but the last change's own
        // frame. The relay's half of the round trip held as much again.
        // the page asks once nothing came for 250 ms, its request and the
        // answer a round trip on: the link's own bursts come closer
        constexpr double PAUSE_MS = 250;
        double waiting = -frame_bytes, last_came = to;
        for (const auto &[at, bytes] : relay.arrivals()) {
            if (at > to && at - last_came < PAUSE_MS) {
                waiting += bytes;
                last_came = at;
            }
        }
        const double round_trip_bytes = LINK_BYTES_PER_MS * ROUND_TRIP_MS;
        qInfo("%.1f frames a second over a round trip of %d ms (one a round trip: %.1f), %.0f bytes each (median); "
              "%.0f bytes waited at the last change, the link carries %.0f in a round trip",
              per_second, ROUND_TRIP_MS, 1000.0 / ROUND_TRIP_MS, frame_bytes, waiting, round_trip_bytes);
        QVERIFY2(per_second >= 2 * 1000.0 / ROUND_TRIP_MS, qPrintable(QString::number(per_second)));
        // with the relay's half: no more on the way than the round trip carries and a frame
        QVERIFY2(waiting + round_trip_bytes / 2 <= round_trip_bytes + frame_bytes, qPrintable(QString::number(waiting)));

        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }
};

QTEST_GUILESS_MAIN(TestSlowLink)
#include "tst_slowlink.moc"
