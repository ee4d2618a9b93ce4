// Start-up, teardown, memory and scale of the tool on a virtual desktop.
//
//   bench [--pairs N] [--short] [--out DIR]
//
// A (the tool): from starting the program until its address line is out and
// its window is mapped. B (the floor): the same x11vnc and websockify command
// lines started together from a shell, until both ports accept connections.
// Prints a Markdown report and writes it, the raw pairs and a plot to DIR.
#include "desktop.h"
#include "report.h"
#include "runs.h"
#include "sharingrun.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <memory>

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
    Results results;
    for (int pair = 1; pair <= pairs; ++pair) {
        std::vector<ToolRun> runs(1);
        runs[0].start(desktop);
        if (!wait_all(runs)) {
            fprintf(stderr, "the tool was not ready\n");
            failed = true;
            break;
        }
        ::usleep(300000);
        results.rss.push_back(status_kb(runs[0].process->processId(), "VmHWM:"));
        const auto [exited, gone] = runs[0].close();
        const double b = floor_run(desktop, runs[0].vnc_port, runs[0].web_port);
        if (exited < 0 || b < 0) {
            failed = true;
            break;
        }
        results.tool.push_back(runs[0].ready_ms);
        results.floor.push_back(b);
        results.ratio.push_back(runs[0].ready_ms / b);
        results.exits.push_back(exited);
        results.gones.push_back(gone);
        fprintf(stderr, "pair %d: A %.1f ms (address line after %.1f ms), B %.1f ms\n", pair, runs[0].ready_ms,
                runs[0].address_ms, b);
    }
    results.minimal_rss = minimal_window_rss(desktop, false);
    // the tool does without the OpenGL stack; so may a minimal window
    results.minimal_rss_without_gl = minimal_window_rss(desktop, true);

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
        results.scales.push_back({count, all_ready, floors_ready, total_rss});
    }

    printf("%s", report(results).toUtf8().constData());
    write_report(results, out_dir);
    return failed ? 1 : 0;
}
