// Writing the benchmark's figures as a Markdown table and the raw pairs for the plot.
#include "report.h"

#include "runs.h"

#include <QFile>
#include <QTextStream>

namespace {

std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        out.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return out;
}

QString fixed(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

QString report(const Results &r)
{
    QString text;
    QTextStream out(&text);
    const ScaleResult *eight = nullptr;
    for (const ScaleResult &scale : r.scales) {
        if (scale.count == 8)
            eight = &scale;
    }
    const double rss_ratio = r.minimal_rss_without_gl ? median(r.rss) / r.minimal_rss_without_gl : 0;
    const double cpu_ratio = median(r.minimal_cpu) > 0 ? median(r.cpu) / median(r.minimal_cpu) : 0;
    out << "| Measure | Before | Now | Target |\n|---|---|---|---|\n"
        << "| ready / physical floor (median of round-by-round ratios) | 6.0 | "
        << fixed(median(ratios(r.tool, r.physical))) << " | at most 1.5 |\n"
        << "| ready / the description's floor | 1.26 | " << fixed(median(ratios(r.tool, r.described)))
        << " | at most 0.5 |\n"
        << "| 8 concurrent runs all ready / 8 physical floors at once | 2.3 (against 8 of the description's floors) | "
        << (eight ? fixed(eight->tools_ready_ms / eight->floors_ready_ms) : QString("not measured")) << " | at most 1.5 |\n"
        << "| launcher CPU per start / a minimal Qt window's | about 2.1 | " << fixed(cpu_ratio) << " | at most 1.3 |\n"
        << "| teardown to the last process | 48 ms | " << fixed(median(r.gones), 0) << " ms | < 100 ms |\n"
        << "| launcher peak RSS / minimal Qt window without the OpenGL stack | 1.16 | " << fixed(rss_ratio)
        << " | at most 1.10 |\n";
    out << "\n| Absolute figures (medians of " << r.tool.size() << " rounds) | |\n|---|---|\n"
        << "| the tool: exec to address line and mapped window | " << fixed(median(r.tool), 1) << " ms |\n"
        << "| physical floor: x11vnc without `-loop` and the lean websockify, both accepting | "
        << fixed(median(r.physical), 1) << " ms |\n"
        << "| the description's floor: its two command lines by hand, both accepting | " << fixed(median(r.described), 1)
        << " ms |\n"
        << "| launcher CPU (user + system) at ready | " << fixed(median(r.cpu), 0) << " ms |\n"
        << "| minimal Qt window's CPU at mapped | " << fixed(median(r.minimal_cpu), 0) << " ms |\n"
        << "| teardown: close request to launcher exit | " << fixed(median(r.exits), 1) << " ms |\n"
        << "| launcher peak RSS, window open | " << fixed(median(r.rss) / 1024.0, 1) << " MiB |\n"
        << "| minimal Qt window without the OpenGL stack, peak RSS | " << fixed(r.minimal_rss_without_gl / 1024.0, 1)
        << " MiB |\n";
    out << "\n| Concurrent runs | All tools ready after | As many physical floors at once, all ready after | Total RSS of "
           "the tools (launchers and servers) |\n|---|---|---|---|\n";
    for (const ScaleResult &scale : r.scales)
        out << "| " << scale.count << " | " << fixed(scale.tools_ready_ms, 0) << " ms | "
            << fixed(scale.floors_ready_ms, 0) << " ms | " << fixed(scale.total_rss_kb / 1024.0, 1) << " MiB |\n";
    out.flush();
    return text;
}

void write_report(const Results &results, const QString &out_dir)
{
    QString rounds;
    for (size_t i = 0; i < results.tool.size(); ++i)
        rounds += QString("%1 %2 %3 %4\n")
                      .arg(i + 1)
                      .arg(results.tool[i], 0, 'f', 1)
                      .arg((i < results.physical.size() ? results.physical[i] : 0.0), 0, 'f', 1)
                      .arg((i < results.described.size() ? results.described[i] : 0.0), 0, 'f', 1);
    QFile table(out_dir + "/bench.md"), pairs_file(out_dir + "/pairs.dat");
    if (table.open(QIODevice::WriteOnly))
        table.write(report(results).toUtf8());
    if (pairs_file.open(QIODevice::WriteOnly))
        pairs_file.write(rounds.toUtf8());
}
