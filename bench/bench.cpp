// Start-up, teardown, memory and scale of the tool on a virtual desktop.
//
//   bench [--pairs N] [--short] [--out DIR]
//
// Each round, alternating: the tool (from starting the program until its
// address line is out and its window is mapped), the physical floor (what the
// two servers need at least, started together from a shell) and the
// description's floor (its own two command lines by hand), each until both
// ports accept connections. Then CPU, memory, and concurrent runs against as
// many physical floors at once. Prints a Markdown report and writes it and
// the raw rounds to DIR.
#include "desktop.h"
#include "report.h"
#include "runs.h"
#include "sharingrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool short_mode = arguments.contains("--short");
    int rounds = short_mode ? 1 : 5;
    if (arguments.contains("--pairs"))
        rounds = arguments.value(arguments.indexOf("--pairs") + 1).toInt();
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
    // a user pays for the key pair once; the rounds start as every later run
    // does, and as the floors do, with it made
    QTemporaryDir key_home;
    const QString key_pair = key_home.filePath("keys");
    results.key_making_ms = make_key_pair(key_pair);
    for (int round = 1; round <= rounds && !failed; ++round) {
        std::vector<ToolRun> runs(1);
        runs[0].start(desktop, key_pair);
        if (!wait_all(runs)) {
            fprintf(stderr, "the tool was not ready\n");
            failed = true;
            break;
        }
        // the window has been open a moment when its peak is read
        ::usleep(300000);
        results.rss.push_back(status_kb(runs[0].process->processId(), "VmHWM:"));
        const auto [exited, gone] = runs[0].close();
        const double physical = floor_run(desktop, free_port(), runs[0].web_port, FloorRun::Kind::Physical);
        const double described = floor_run(desktop, free_port(), runs[0].web_port, FloorRun::Kind::Described);
        results.minimal_cpu.push_back(minimal_window(desktop, true).cpu_at_mapped_ms);
        if (exited < 0 || physical < 0 || described < 0) {
            failed = true;
            break;
        }
        results.tool.push_back(runs[0].ready_ms);
        results.physical.push_back(physical);
        results.described.push_back(described);
        results.cpu.push_back(runs[0].cpu_at_ready_ms);
        results.exits.push_back(exited);
        results.gones.push_back(gone);
        fprintf(stderr, "round %d: tool %.1f ms (address after %.1f ms, CPU %.0f ms), physical %.1f ms, described %.1f ms\n",
                round, runs[0].ready_ms, runs[0].address_ms, runs[0].cpu_at_ready_ms, physical, described);
    }
    // the tool does without the OpenGL stack; so does the window it is held against
    results.minimal_rss_without_gl = minimal_window(desktop, true).peak_rss_kb;

    for (int count : scales) {
        std::vector<std::unique_ptr<Desktop>> desktops;
        std::vector<ToolRun> runs(count);
        for (int i = 0; i < count; ++i)
            desktops.push_back(std::make_unique<Desktop>(true));
        const double start = now_ms();
        for (int i = 0; i < count; ++i)
            runs[i].start(*desktops[i], key_pair);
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

        // the same number of physical floors at once, on the ports the tools used
        std::vector<FloorRun> floors(count);
        for (int i = 0; i < count; ++i)
            floors[i].prepare(*desktops[i], free_port(), runs[i].web_port, FloorRun::Kind::Physical);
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
