// Writing the benchmark's figures as a Markdown table and the raw pairs for the plot.
#include "report.h"

#include "runs.h"

#include <QFile>
#include <QTextStream>

namespace {

// Pairs the lists by index and stops at the shorter one. A divisor of 0 or below, such as the -1
// of a run that never became ready, gives 0 instead of a division: {300, 200} over {150, -1} gives
// {2, 0}, and that 0 still counts in the median.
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

QString figures(const Results &r)
{
    QString text;
    QTextStream out(&text);
    // Points into r.scales and stays null when no run of eight was measured, which prints "not
    // measured". With several such entries the last one is used.
    const ScaleResult *eight = nullptr;
    for (const ScaleResult &scale : r.scales) {
        if (scale.count == 8)
            eight = &scale;
    }
    // Both sides are in KiB, so the units cancel. 0 stands for a minimal window that was not
    // measured.
    const double rss_ratio = r.minimal_rss_without_gl ? median(r.rss) / r.minimal_rss_without_gl : 0;
    const double cpu_ratio = median(r.minimal_cpu) > 0 ? median(r.cpu) / median(r.minimal_cpu) : 0;
    // the page template holds the table with the figures before and the
    // targets; these are the figures now, by name
    out << "ready_physical=" << fixed(median(ratios(r.tool, r.physical))) << "\n"
        << "ready_described=" << fixed(median(ratios(r.tool, r.described))) << "\n"
        << "eight_concurrent=" << (eight ? fixed(eight->tools_ready_ms / eight->floors_ready_ms) : QString("not measured"))
        << "\n"
        << "cpu_minimal=" << fixed(cpu_ratio) << "\n"
        << "teardown_ms=" << fixed(median(r.gones), 0) << "\n"
        << "rss_minimal=" << fixed(rss_ratio) << "\n";
    out.flush();
    return text;
}

// Each row is the median of its own list, so dividing two rows need not give the ratio in
// figures(), which is a median of per-round ratios. With tool {100, 200, 300} and physical {100,
// 50, 200} the medians give 200 / 100 = 2, while the rounds give 1, 4 and 1.5, whose median is
// 1.5.
QString report(const Results &r)
{
    QString text;
    QTextStream out(&text);
    out << "\n| Absolute figures (medians of " << r.tool.size() << " rounds) | |\n|---|---|\n"
        << "| the tool: exec to address line and mapped window | " << fixed(median(r.tool), 1) << " ms |\n"
        << "| physical floor: x11vnc without `-loop` and the lean websockify, both accepting | "
        << fixed(median(r.physical), 1) << " ms |\n"
        << "| the description's floor: its two command lines by hand, both accepting | " << fixed(median(r.described), 1)
        << " ms |\n"
        << "| making the proxy's key pair, once on a user's first run (not in the rounds) | " << fixed(r.key_making_ms, 0)
        << " ms |\n"
        << "| launcher CPU (user + system, all its threads) at ready | " << fixed(median(r.cpu), 1) << " ms |\n"
        << "| minimal Qt window's CPU at mapped, the same way | " << fixed(median(r.minimal_cpu), 1) << " ms |\n"
        << "| teardown: close request to launcher exit | " << fixed(median(r.exits), 1) << " ms |\n"
        << "| launcher peak RSS, window open | " << fixed(median(r.rss) / 1024.0, 1) << " MiB |\n"
        << "| minimal Qt window without the OpenGL stack, peak RSS | " << fixed(r.minimal_rss_without_gl / 1024.0, 1)
        << " MiB |\n";
    // The newline in front leaves a blank line after the first table; without it Markdown would
    // read these rows as part of that table.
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
    // The tool's list sets the number of rows. A floor without a value for the round is written as
    // 0.0, so that each row keeps its four columns.
    for (size_t i = 0; i < results.tool.size(); ++i)
        rounds += QString("%1 %2 %3 %4\n")
                      .arg(i + 1)
                      .arg(results.tool[i], 0, 'f', 1)
                      .arg((i < results.physical.size() ? results.physical[i] : 0.0), 0, 'f', 1)
                      .arg((i < results.described.size() ? results.described[i] : 0.0), 0, 'f', 1);
    // Each file is opened on its own, so one that cannot be opened is skipped and the others are
    // still written. Existing files are overwritten; the directory has to exist already, since
    // QFile does not create it.
    QFile table(out_dir + "/bench.md"), named(out_dir + "/figures.txt"), pairs_file(out_dir + "/pairs.dat");
    if (table.open(QIODevice::WriteOnly))
        table.write(report(results).toUtf8());
    if (named.open(QIODevice::WriteOnly))
        named.write(figures(results).toUtf8());
    if (pairs_file.open(QIODevice::WriteOnly))
        pairs_file.write(rounds.toUtf8());
}
