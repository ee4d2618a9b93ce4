// Tells the VNC server at once when the desktop changed: the X server's damage reports for the root window, each turned into a wake of the server.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// The server finds changes by polling, and between polls it sleeps; woken
// here, it looks as soon as something is drawn, and a quiet screen costs
// nothing: the X server reports only changes.
class ScreenWatch : public QObject {
public:
    // Watches the display the toolkit uses and writes to `wake_fd` (the
    // server's wake pipe); does nothing when it cannot.
    explicit ScreenWatch(int wake_fd, QObject *parent = nullptr);
    ~ScreenWatch() override;
    bool watching() const { return notifier != nullptr; }

private:
    void server_events();

    xcb_connection_t *connection = nullptr;
    uint32_t damage = 0;
    uint8_t damage_notify = 0;
    int wake_fd;
    std::unique_ptr<QSocketNotifier> notifier;
};
