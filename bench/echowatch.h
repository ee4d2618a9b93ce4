// The desktop's side of a typed key: when the X server took the key (any
// client's, XTEST's included) and when a window was next drawn on, in
// wall-clock ms, the clock the browser's timestamps use.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class EchoWatch {
public:
    // Watches key presses on the whole display and drawing in `window`.
    EchoWatch(const QString &display, unsigned long window);
    ~EchoWatch();
    EchoWatch(const EchoWatch &) = delete;
    EchoWatch &operator=(const EchoWatch &) = delete;

    bool ok() const { return watching; }
    // The first key press at or after `after`, and the first drawing after
    // that; -1 for what was not seen.
    std::pair<double, double> after(double after) const;

private:
    void run(int x_fd, int xcb_fd);

    void *display = nullptr;          // Xlib, for XInput 2's raw events
    void *connection = nullptr;       // xcb, for DAMAGE
    int xi_opcode = 0, damage_event = 0;
    bool watching = false;
    std::atomic<bool> stopping{false};
    int wake[2] = {-1, -1};
    mutable std::mutex lock;
    std::vector<double> keys, drawings;
    std::thread thread;
};
