// Start-up, teardown, memory and scale of the tool on a virtual desktop.
//
//   bench [--pairs N] [--short] [--out DIR]
//
// A (the tool): from starting the program until its address line is out and
// its window is mapped. B (the floor): the same x11vnc and websockify command
// lines started together from a shell, until both ports accept connections.
// Prints a Markdown report and writes it, the raw pairs and a plot to DIR.
#include "desktop.h"
#include "processtable.h"
#include "sharingrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long status_kb(qint64 pid, const char *field)
{
    const QString status = QString::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (const QString &line : status.split('\n')) {
        if (line.startsWith(field))
            return line.split(' ', Qt::SkipEmptyParts).value(1).toLong();
    }
    return 0;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Learns of windows being mapped from the X server's own events.
class WindowWatch {
public:
    explicit WindowWatch(const QString &display)
    {
        connection = xcb_connect(display.toLatin1().constData(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    ~WindowWatch() { xcb_disconnect(connection); }

    // The id of a mapped window titled `title`, or 0 while there is none.
    xcb_window_t mapped(const QString &title)
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(connection, created->window, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(connection);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (name_of(map->window) == title)
                    found = map->window;
            }
            free(event);
        }
        return found;
    }

    // What the window manager's close button does.
    void request_close(xcb_window_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("_NET_CLOSE_WINDOW");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
    }

private:
    QString name_of(xcb_window_t window)
    {
        auto cookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
        xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
        QString name;
        if (reply) {
            name = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                     xcb_get_property_value_length(reply));
            free(reply);
        }
        return name;
    }

    xcb_atom_t atom(const char *name)
    {
        auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        free(reply);
        return value;
    }

    xcb_connection_t *connection;
    xcb_window_t root;
    xcb_window_t found = 0;
};

struct ToolRun {
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QProcess> process;
    std::unique_ptr<WindowWatch> watch;
    double started = 0, ready_ms = -1, address_ms = -1;
    bool address = false;
    xcb_window_t window = 0;
    int vnc_port = 0, web_port = 0;

    void start(const Desktop &desktop)
    {
        home = std::make_unique<QTemporaryDir>();
        watch = std::make_unique<WindowWatch>(desktop.display());
        process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home->path());
        environment.insert("DISPLAY", desktop.display());
        environment.remove("QT_QPA_PLATFORM");
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        started = now_ms();
        process->start(SharingRun::binary(), QStringList{});
    }

    // One look; true once the sharing is confirmed and the window mapped.
    bool poll()
    {
        if (ready_ms >= 0)
            return true;
        if (!address && process->bytesAvailable() + (process->waitForReadyRead(0) ? 1 : 0) > 0) {
            const QString out = QString::fromUtf8(process->readAllStandardOutput());
            const int at = out.indexOf("/vnc.html");
            if (at > 0) {
                address = true;
                address_ms = now_ms() - started;
                web_port = out.left(at).section(':', -1).toInt();
            }
        }
        window = watch->mapped("Veskor");
        if (address && window) {
            ready_ms = now_ms() - started;
            for (pid_t pid : SharingRun::marked_by(process->processId())) {
                const QStringList arguments =
                    QString::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(pid) + "/cmdline")).split(QChar('\0'));
                const int option = arguments.indexOf("-rfbport");
                if (option >= 0)
                    vnc_port = arguments.value(option + 1).toInt();
            }
        }
        return ready_ms >= 0;
    }

    // Closes the window as the window manager would; returns the times to
    // the launcher's exit and to the last process of the run.
    std::pair<double, double> close()
    {
        const qint64 pid = process->processId();
        const double asked = now_ms();
        watch->request_close(window);
        double exited = -1, gone = -1;
        while ((exited < 0 || gone < 0) && now_ms() - asked < 20000) {
            if (exited < 0 && (process->waitForFinished(0) || process->state() == QProcess::NotRunning))
                exited = now_ms() - asked;
            if (gone < 0 && SharingRun::marked_by(pid).empty())
                gone = now_ms() - asked;
            ::usleep(200);
        }
        return {exited, gone};
    }
};

// B: the two servers from one shell line, as a person would start them.
struct FloorRun {
    QTemporaryDir home, web;
    QProcess shell;
    pid_t shell_pid = 0;
    int vnc_port = 0, web_port = 0;
    double started = 0, ready_ms = -1;

    QString line;

    // Everything but the start itself: password file, web root, command line.
    void prepare(const Desktop &desktop, int vnc, int web_port_)
    {
        vnc_port = vnc;
        web_port = web_port_;
        QProcess store;
        store.start("sh", {"-c", "x11vnc -storepasswd " + home.filePath("paswd") + " 2>/dev/null"});
        store.write("1234567\n1234567\ny\n");
        store.closeWriteChannel();
        store.waitForFinished(10000);
        for (const QString &entry : QDir("/usr/share/novnc").entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
            if (entry != "novnc.pem")
                QFile::link("/usr/share/novnc/" + entry, web.filePath(entry));
        }
        line =
            QString("x11vnc -auth %1/.Xauthority -display %2 -rfbport %3 -noipv6 -forever -loop -noxdamage -repeat "
                    "-localhost -shared -rfbauth %4 -o %1/x11vnc.log >/dev/null 2>&1 & "
                    "/opt/nodrel/venvs/veskor-common/bin/python -m websockify --cert /usr/share/novnc/novnc.pem "
                    "--ssl-only --web %5 %6 127.0.0.1:%3 >/dev/null 2>&1 & wait")
                .arg(home.path(), desktop.display())
                .arg(vnc_port)
                .arg(home.filePath("paswd"), web.path())
                .arg(web_port);
    }

    void launch()
    {
        started = now_ms();
        shell.start("sh", {"-c", line});
        shell.waitForStarted(10000);
        shell_pid = static_cast<pid_t>(shell.processId());
    }

    bool poll()
    {
        if (ready_ms < 0 && accepts(vnc_port) && accepts(web_port))
            ready_ms = now_ms() - started;
        return ready_ms >= 0;
    }

    void stop()
    {
        // SIGTERM lets x11vnc free its shared memory; the shell ends with its jobs
        for (pid_t pid : ProcessTable::family_of(shell_pid)) {
            if (pid != shell_pid)
                ::kill(pid, SIGTERM);
        }
        if (!shell.waitForFinished(5000)) {
            for (pid_t pid : ProcessTable::family_of(shell_pid))
                ::kill(pid, SIGKILL);
            shell.waitForFinished(5000);
        }
        // the servers are gone before the next measurement starts
        const double start = now_ms();
        while ((accepts(vnc_port) || accepts(web_port)) && now_ms() - start < 30000)
            ::usleep(1000);
    }
};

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

double floor_run(const Desktop &desktop, int vnc_port, int web_port)
{
    std::vector<FloorRun> runs(1);
    runs[0].prepare(desktop, vnc_port, web_port);
    runs[0].launch();
    wait_all(runs, 60000);
    runs[0].stop();
    return runs[0].ready_ms;
}

long minimal_window_rss(const Desktop &desktop, bool without_gl)
{
    WindowWatch watch(desktop.display());
    QProcess minimal;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", desktop.display());
    environment.remove("QT_QPA_PLATFORM");
    if (without_gl)
        environment.insert("QT_XCB_GL_INTEGRATION", "none");
    minimal.setProcessEnvironment(environment);
    minimal.start(MINIMAL_LABEL, QStringList{});
    const double start = now_ms();
    while (!watch.mapped("Minimal") && now_ms() - start < 20000)
        ::usleep(1000);
    ::usleep(300000);
    const long rss = status_kb(minimal.processId(), "VmHWM:");
    minimal.kill();
    minimal.waitForFinished(5000);
    return rss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool short_mode = arguments.contains("--short");
    int pairs = short_mode ? 1 : 10;
    if (arguments.contains("--pairs"))
        pairs = arguments.value(arguments.indexOf("--pairs") + 1).toInt();
    QString out_dir = QDir::currentPath() + "/bench-out";
    if (arguments.contains("--out"))
        out_dir = arguments.value(arguments.indexOf("--out") + 1);
    QDir().mkpath(out_dir);
    const std::vector<int> scales = short_mode ? std::vector<int>{1} : std::vector<int>{1, 4, 8};

    Desktop desktop(true);
    if (!desktop.ok()) {
        fprintf(stderr, "no virtual desktop\n");
        return 1;
    }
    bool failed = false;
    std::vector<double> tool, floor, ratio, exits, gones;
    std::vector<double> rss;
    QString data;
    for (int pair = 1; pair <= pairs; ++pair) {
        std::vector<ToolRun> runs(1);
        runs[0].start(desktop);
        if (!wait_all(runs)) {
            fprintf(stderr, "the tool was not ready\n");
            failed = true;
            break;
        }
        ::usleep(300000);
        rss.push_back(status_kb(runs[0].process->processId(), "VmHWM:"));
        const auto [exited, gone] = runs[0].close();
        const double b = floor_run(desktop, runs[0].vnc_port, runs[0].web_port);
        if (exited < 0 || b < 0) {
            failed = true;
            break;
        }
        tool.push_back(runs[0].ready_ms);
        floor.push_back(b);
        ratio.push_back(runs[0].ready_ms / b);
        exits.push_back(exited);
        gones.push_back(gone);
        data += QString("%1 %2 %3\n").arg(pair).arg(runs[0].ready_ms, 0, 'f', 1).arg(b, 0, 'f', 1);
        fprintf(stderr, "pair %d: A %.1f ms (address line after %.1f ms), B %.1f ms\n", pair, runs[0].ready_ms,
                runs[0].address_ms, b);
    }
    const long minimal_rss = minimal_window_rss(desktop, false);
    // the tool does without the OpenGL stack; so may a minimal window
    const long minimal_rss_without_gl = minimal_window_rss(desktop, true);

    QString scale_rows;
    for (int count : scales) {
        std::vector<std::unique_ptr<Desktop>> desktops;
        std::vector<ToolRun> runs(count);
        for (int i = 0; i < count; ++i)
            desktops.push_back(std::make_unique<Desktop>(true));
        const double start = now_ms();
        for (int i = 0; i < count; ++i)
            runs[i].start(*desktops[i]);
        const bool ready = wait_all(runs);
        const double all_ready = now_ms() - start;
        long total_rss = 0;
        for (auto &run : runs) {
            total_rss += status_kb(run.process->processId(), "VmRSS:");
            for (pid_t pid : SharingRun::marked_by(run.process->processId()))
                total_rss += status_kb(pid, "VmRSS:");
        }
        for (auto &run : runs) {
            if (run.window)
                run.close();
        }
        failed = failed || !ready;

        // the same number of floors at once, on the ports the tools used
        std::vector<FloorRun> floors(count);
        for (int i = 0; i < count; ++i)
            floors[i].prepare(*desktops[i], runs[i].vnc_port, runs[i].web_port);
        const double floor_start = now_ms();
        for (auto &floor_run : floors)
            floor_run.launch();
        wait_all(floors);
        double floors_ready = 0;
        for (auto &floor_run : floors)
            floors_ready = std::max(floors_ready, floor_run.ready_ms + floor_run.started - floor_start);
        for (auto &floor_run : floors)
            floor_run.stop();
        scale_rows += QString("| %1 | %2 ms | %3 ms | %4 MiB |\n")
                          .arg(count)
                          .arg(all_ready, 0, 'f', 0)
                          .arg(floors_ready, 0, 'f', 0)
                          .arg(total_rss / 1024.0, 0, 'f', 1);
    }

    QString report;
    QTextStream out(&report);
    const auto minmax_ratio = std::minmax_element(ratio.begin(), ratio.end());
    out << "| Measure | Value | Target |\n|---|---|---|\n";
    if (!ratio.empty()) {
        out << QString("| A, the tool: exec to address line and mapped window (median of %1) | %2 ms | |\n")
                   .arg(tool.size()).arg(median(tool), 0, 'f', 1)
            << QString("| B, the floor: both servers accept connections (median of %1) | %2 ms | |\n")
                   .arg(floor.size()).arg(median(floor), 0, 'f', 1)
            << QString("| A/B pair by pair: median (min, max) | %1 (%2, %3) | at most 1.10 |\n")
                   .arg(median(ratio), 0, 'f', 3).arg(*minmax_ratio.first, 0, 'f', 3).arg(*minmax_ratio.second, 0, 'f', 3)
            << QString("| Teardown: close request to launcher exit (median of %1) | %2 ms | |\n")
                   .arg(exits.size()).arg(median(exits), 0, 'f', 1)
            << QString("| Teardown: close request to last process of the run gone (median of %1) | %2 ms | under 100 ms |\n")
                   .arg(gones.size()).arg(median(gones), 0, 'f', 1)
            << QString("| Launcher peak RSS, window open (median) | %1 MiB | |\n").arg(median(rss) / 1024.0, 0, 'f', 1)
            << QString("| Minimal Qt 5 QLabel window, peak RSS | %1 MiB | |\n").arg(minimal_rss / 1024.0, 0, 'f', 1)
            << QString("| Minimal window without the OpenGL stack (`QT_XCB_GL_INTEGRATION=none`), peak RSS | %1 MiB | |\n")
                   .arg(minimal_rss_without_gl / 1024.0, 0, 'f', 1)
            << QString("| Launcher / minimal window RSS (with Qt's defaults; without the OpenGL stack) | %1; %2 | at most 1.10 |\n")
                   .arg(minimal_rss ? median(rss) / minimal_rss : 0, 0, 'f', 3)
                   .arg(minimal_rss_without_gl ? median(rss) / minimal_rss_without_gl : 0, 0, 'f', 3);
    }
    out << "\n| Concurrent runs | All tools ready after | As many floors (B) at once, all ready after | Total RSS of the tools "
           "(launchers and servers) |\n|---|---|---|---|\n"
        << scale_rows;
    out.flush();
    printf("%s", report.toUtf8().constData());

    QFile table(out_dir + "/bench.md"), pairs_file(out_dir + "/pairs.dat");
    if (table.open(QIODevice::WriteOnly))
        table.write(report.toUtf8());
    if (pairs_file.open(QIODevice::WriteOnly))
        pairs_file.write(data.toUtf8());
    return failed ? 1 : 0;
}
