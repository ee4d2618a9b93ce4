// Writing the benchmark's figures as a Markdown table and the raw pairs for the plot.
#pragma once

#include <QString>
#include <vector>

struct ScaleResult {
    int count = 0;
    double tools_ready_ms = 0;
    double floors_ready_ms = 0;
    long total_rss_kb = 0;
};

struct Results {
    // per round, alternating: the tool, the physical floor, the described floor
    std::vector<double> tool, physical, described, cpu, exits, gones, rss;
    long minimal_rss_without_gl = 0;
    // the user's first run only: making the proxy's key pair
    double key_making_ms = 0;
    std::vector<double> minimal_cpu;
    std::vector<ScaleResult> scales;
};

// The absolute figures in Markdown.
QString report(const Results &results);
// The ratios the page compares with their targets, one "name=value" a line.
QString figures(const Results &results);
// Writes the report to DIR/bench.md, the figures to DIR/figures.txt and the
// rounds (round, tool, physical, described) to DIR/pairs.dat.
void write_report(const Results &results, const QString &out_dir);
