// Writing the benchmark's figures as a Markdown table and the raw pairs for the plot.
#pragma once

#include <QString>
#include <vector>

struct ScaleResult {
    int count = 0;
    double all_ready_ms = 0;
    double floors_ready_ms = 0;
    long total_rss_kb = 0;
};

struct Results {
    std::vector<double> tool, floor, ratio, exits, gones, rss;
    long minimal_rss = 0;
    long minimal_rss_without_gl = 0;
    std::vector<ScaleResult> scales;
};

// The report in Markdown.
QString report(const Results &results);
// Writes the report to DIR/bench.md and the pairs (pair, A, B) to DIR/pairs.dat.
void write_report(const Results &results, const QString &out_dir);
