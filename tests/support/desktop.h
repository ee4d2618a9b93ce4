#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// A virtual X desktop for tests: Xvfb on a free display, optionally with a
// window manager. Ends only the processes it started.
class Desktop {
public:
    explicit Desktop(bool with_window_manager = true, const QStringList &xvfb_extra = {});
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    bool ok() const { return !display_name.isEmpty(); }
    QString display() const { return display_name; }
    qint64 server_pid() const;
    // Runs an X client (xdotool, wmctrl, xsetroot, ...) on this display.
    QString run(const QString &program, const QStringList &arguments, int timeout_ms = 20000,
                int *exit_code = nullptr) const;
    // Window id of the first visible window with this title, waiting for it.
    QString wait_for_window(const QString &title, int timeout_ms = 20000) const;
    // Client-area geometry of a window: x, y, width, height.
    QList<int> geometry(const QString &window) const;
    // Selects the password in the window's field and copies it, as a person would.
    QString copy_password(const QString &window) const;
    void kill_server();

private:
    QString display_name;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> window_manager;
};
