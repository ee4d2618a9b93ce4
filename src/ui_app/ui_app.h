// The password window and its application loop.
#pragma once

#include "ui_design.h"

#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

// The one window: shows the password; closing it ends the sharing.
class UIApp : public QMainWindow, public Ui_Novnc {
    Q_OBJECT
public:
    explicit UIApp(const std::string &password);

    // Makes the application object and the still hidden window ahead of
    // time, so that the toolkit starts while the servers do.
    static void prepare(int &argc, char **argv);
    // When a duty wants to run again, or that the window be closed.
    struct NextDuty {
        enum class Kind { OnEvents, After, Close } kind = Kind::OnEvents;
        long long ms = 0; // for After
        static NextDuty on_events() { return {Kind::OnEvents, 0}; }
        static NextDuty after(long long ms) { return {Kind::After, ms}; }
        static NextDuty close() { return {Kind::Close, 0}; }
    };

    // What runs beside the window's loop: `shown` once the window is shown,
    // `closing` once the loop has ended, while the application object
    // still exists.
    struct Companion {
        std::function<void()> shown;
        std::function<void()> closing;
    };

    // Shows the password and returns once the window is closed, or once
    // `close_fd` (when given) becomes readable. `duty` runs whenever one of
    // `watch_fds` becomes readable, and when the delay it asked for is over.
    static void start(const std::string &password, int close_fd = -1, const std::vector<int> &watch_fds = {},
                      const std::function<NextDuty()> &duty = {}, const Companion &companion = {});
    // Shows another password in the open window.
    static void show_password(const std::string &password);
    // Runs the duty given to start() at once, whatever it asked for.
    static void wake_duty();
    // Drops what prepare() made without showing it.
    static void release();
    // Runs before the toolkit aborts the program on a fatal error.
    static void set_fatal_hook(void (*hook)());

    void set_password(const std::string &password);
};
