// The measured runs: the tool (A), its two servers started by hand (B), and a minimal Qt window.
#pragma once

#include "windowwatch.h"

#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

class Desktop;

double now_ms();
double median(std::vector<double> values);
// A field of /proc/PID/status in KiB ("VmHWM:", "VmRSS:").
long status_kb(qint64 pid, const char *field);
// CPU time the process itself has used so far (user and system), in ms.
double cpu_ms(qint64 pid);
// The same to the nanosecond, for its threads alive now (the scheduler's own
// account): a start costs a few clock ticks, too few to compare in ticks.
double cpu_exact_ms(qint64 pid);
// Makes the proxy's certificate and key in `directory` as the tool's first
// run does; returns the time it took.
double make_key_pair(const QString &directory);
// Gives a fresh home the key pair of `from`, where the tool looks for it.
void copy_key_pair(const QString &from, const QString &home);

// A: the tool, from exec to its address line and its mapped window.
struct ToolRun {
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QProcess> process;
    std::unique_ptr<WindowWatch> watch;
    double started = 0, ready_ms = -1, address_ms = -1, cpu_at_ready_ms = -1;
    bool address = false;
    QString output, url;
    xcb_window_t window = 0;
    int web_port = 0;

    // `key_pair`: a directory holding the user's proxy certificate and key,
    // copied into the fresh home as a user who ran the tool before has them
    // (empty: the run makes its own).
    void start(const Desktop &desktop, const QString &key_pair = QString());
    // One look; true once the sharing is confirmed and the window mapped.
    bool poll();
    // Closes the window as the window manager would; returns the times to
    // the launcher's exit and to the last process of the run.
    std::pair<double, double> close();
};

// A floor: the two servers from one shell line, as a person would start them.
struct FloorRun {
    // Physical: what the servers need at least (x11vnc without its restart
    // loop, websockify in the tool's lean interpreter). Described: the
    // description's own command lines (x11vnc -loop, websockify with the
    // system's interpreter and its numpy, the client directory served as is).
    // The partner's anchors: the described lines with XDAMAGE; TigerVNC's
    // scraping server behind the lean proxy; x11vnc with flags of one's own
    // (`flags`) behind the lean proxy.
    enum class Kind { Physical, Described, DescribedXdamage, Tiger, Custom };
    Kind kind = Kind::Physical;
    QString flags;
    QTemporaryDir home, web;
    QProcess shell;
    pid_t shell_pid = 0;
    // the described servers' TCP port; the others' UNIX socket
    int vnc_port = 0, web_port = 0;
    QString socket;
    double started = 0, ready_ms = -1, vnc_ready_ms = -1, web_ready_ms = -1;
    QString line;

    // Everything but the start itself: password file, web root, command line.
    void prepare(const Desktop &desktop, int vnc, int web_port_, Kind floor_kind);
    void launch();
    bool poll();
    void stop();
    // The processes of the run (the shell and the servers it started).
    std::vector<pid_t> processes() const;
    // The server takes connections (probed once it does not yet).
    bool vnc_accepts() const;
};

// Polls every run until all are ready; false after the timeout.
template <typename Run>
bool wait_all(std::vector<Run> &runs, double timeout_ms = 90000)
{
    const double start = now_ms();
    for (;;) {
        bool all = true;
        for (auto &run : runs)
            all = run.poll() && all;
        if (all)
            return true;
        if (now_ms() - start > timeout_ms)
            return false;
        ::usleep(500);
    }
}

// A TCP port free at this moment.
int free_port();

// One floor on its own; its time to ready, or -1.
double floor_run(const Desktop &desktop, int vnc_port, int web_port, FloorRun::Kind kind);

struct MinimalWindow {
    long peak_rss_kb = 0;
    double cpu_at_mapped_ms = 0;
};
// A minimal Qt label window, with or without the OpenGL stack.
MinimalWindow minimal_window(const Desktop &desktop, bool without_gl);
