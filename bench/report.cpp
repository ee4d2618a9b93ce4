// Writing the benchmark's figures as a Markdown table and the raw pairs for the plot.
#include "report.h"

#include "runs.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>

QString report(const Results &r)
{
    QString text;
    QTextStream out(&text);
    out << "| Measure | Value | Target |\n|---|---|---|\n";
    if (!r.ratio.empty()) {
        const auto minmax_ratio = std::minmax_element(r.ratio.begin(), r.ratio.end());
        const double rss = median(r.rss);
        out << QString("| A, the tool: exec to address line and mapped window (median of %1) | %2 ms | |\n")
                   .arg(r.tool.size()).arg(median(r.tool), 0, 'f', 1)
            << QString("| B, the floor: both servers accept connections (median of %1) | %2 ms | |\n")
                   .arg(r.floor.size()).arg(median(r.floor), 0, 'f', 1)
            << QString("| A/B pair by pair: median (min, max) | %1 (%2, %3) | at most 1.10 |\n")
                   .arg(median(r.ratio), 0, 'f', 3).arg(*minmax_ratio.first, 0, 'f', 3).arg(*minmax_ratio.second, 0, 'f', 3)
            << QString("| Teardown: close request to launcher exit (median of %1) | %2 ms | |\n")
                   .arg(r.exits.size()).arg(median(r.exits), 0, 'f', 1)
            << QString("| Teardown: close request to last process of the run gone (median of %1) | %2 ms | under 100 ms |\n")
                   .arg(r.gones.size()).arg(median(r.gones), 0, 'f', 1)
            << QString("| Launcher peak RSS, window open (median) | %1 MiB | |\n").arg(rss / 1024.0, 0, 'f', 1)
            << QString("| Minimal Qt 5 QLabel window, peak RSS | %1 MiB | |\n").arg(r.minimal_rss / 1024.0, 0, 'f', 1)
            << QString("| Minimal window without the OpenGL stack (`QT_XCB_GL_INTEGRATION=none`), peak RSS | %1 MiB | |\n")
                   .arg(r.minimal_rss_without_gl / 1024.0, 0, 'f', 1)
            << QString("| Launcher / minimal window RSS (with Qt's defaults; without the OpenGL stack) | %1; %2 | at most 1.10 |\n")
                   .arg(r.minimal_rss ? rss / r.minimal_rss : 0, 0, 'f', 3)
                   .arg(r.minimal_rss_without_gl ? rss / r.minimal_rss_without_gl : 0, 0, 'f', 3);
    }
    out << "\n| Concurrent runs | All tools ready after | As many floors (B) at once, all ready after | Total RSS of the tools "
           "(launchers and servers) |\n|---|---|---|---|\n";
    for (const ScaleResult &scale : r.scales)
        out << QString("| %1 | %2 ms | %3 ms | %4 MiB |\n")
                   .arg(scale.count)
                   .arg(scale.all_ready_ms, 0, 'f', 0)
                   .arg(scale.floors_ready_ms, 0, 'f', 0)
                   .arg(scale.total_rss_kb / 1024.0, 0, 'f', 1);
    out.flush();
    return text;
}

void write_report(const Results &results, const QString &out_dir)
{
    QString pairs;
    for (size_t i = 0; i < results.tool.size(); ++i)
        pairs += QString("%1 %2 %3\n").arg(i + 1).arg(results.tool[i], 0, 'f', 1).arg(results.floor[i], 0, 'f', 1);
    QFile table(out_dir + "/bench.md"), pairs_file(out_dir + "/pairs.dat");
    if (table.open(QIODevice::WriteOnly))
        table.write(report(results).toUtf8());
    if (pairs_file.open(QIODevice::WriteOnly))
        pairs_file.write(pairs.toUtf8());
}
