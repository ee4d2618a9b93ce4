// The partner's experience, piece by piece: a drawing client on the desktop,
// the partner's browser, and one server under test (the tool or an anchor).
#pragma once

#include "runs.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>
#include <utility>
#include <xcb/xcb.h>

class Desktop;

// Wall-clock time in ms, the clock the browser's timestamps use.
double epoch_ms();

// An override-redirect window over the whole screen, drawn with solid fills.
class Drawer {
public:
    explicit Drawer(const Desktop &desktop);
    ~Drawer();
    Drawer(const Drawer &) = delete;
    Drawer &operator=(const Drawer &) = delete;

    int width() const { return screen_width; }
    int height() const { return screen_height; }
    // Out of the way while the tool's window is used, then over everything.
    void hide();
    void show();
    // Below every other window, as the desktop's background: the windows a
    // user leaves open (the tool's own) are seen and drawn as they are.
    void lower();
    // The top-left corner of a `size`×`size` square of this window that no
    // other window covers, the `sample`-th of a spread of places; {-1, -1}
    // when there is none.
    std::pair<int, int> uncovered_spot(int sample, int size);
    // Fills a rectangle and waits until the X server has done it; returns the
    // wall-clock time at which the drawing was complete.
    double fill(int x, int y, int w, int h, unsigned rgb);

private:
    xcb_connection_t *connection;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    int screen_width = 0, screen_height = 0;
};

// The partner's headless Chromium, logged in through the served client.
class Browser {
public:
    // `launcher` runs it elsewhere ("ip netns exec NAME"), when given.
    Browser(const QString &url, const QString &password, const QStringList &launcher = {});
    ~Browser();
    bool ready() const { return is_ready; }
    // One command, answered first with {"armed": true}; `armed` runs in between.
    template <typename Armed>
    QJsonObject ask(const QJsonObject &command, Armed armed, int timeout_ms = 30000)
    {
        send(command);
        if (!next(timeout_ms).value("armed").toBool())
            return {};
        armed();
        return next(timeout_ms);
    }

    // One command answered at once.
    QJsonObject ask_now(const QJsonObject &command, int timeout_ms = 30000)
    {
        send(command);
        return next(timeout_ms);
    }

private:
    void send(const QJsonObject &command);
    QJsonObject next(int timeout_ms);

    QProcess node;
    bool is_ready = false;
};

// One server under test: the tool as the user starts it, or an anchor
// started by hand from its command lines.
struct Candidate {
    bool tool;             // otherwise an anchor, started as `anchor` says
    FloorRun::Kind anchor; // not for the tool
    QString name;
    QString flags; // FloorRun::Kind::Custom: x11vnc's flags

    static std::vector<Candidate> all();
    // Keeps those whose names start with one of `wanted` (comma-separated,
    // "the " before it optional, any case).
    static void keep_named(std::vector<Candidate> &candidates, const QString &wanted);
};

class ServerUnderTest {
public:
    ServerUnderTest(const Desktop &desktop, const Candidate &candidate);
    ~ServerUnderTest();
    bool ok() const { return !url.isEmpty(); }
    QString url, password;
    int web_port = 0;
    struct ProcessCpu {
        QString name; // x11vnc, python, veskor-share, ...
        double ms = 0;
    };
    // CPU time used so far by each process of the server, by pid.
    std::map<pid_t, ProcessCpu> cpu_ms() const;
    // What each kind of process used between two readings, in ms; a process
    // that ended in between is left out (its last share is not known).
    static std::map<QString, double> used(const std::map<pid_t, ProcessCpu> &before,
                                          const std::map<pid_t, ProcessCpu> &after);

private:
    std::unique_ptr<ToolRun> tool;
    std::unique_ptr<FloorRun> floor;
};
