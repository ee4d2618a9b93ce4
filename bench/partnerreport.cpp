// The partner benchmark's figures: medians per screen size and candidate, as
// Markdown, as "name=value" figures for the page and as plot data.
#include "partnerreport.h"

#include "runs.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <functional>

namespace {

using Pick = std::function<std::vector<double>(const CandidateResult &)>;

// One table line: pick hands over a candidate's raw samples and the caller takes their median.
// higher_is_better decides which anchor counts as the best, and decimals applies to the medians
// alone, since ratios are printed with two.
struct Row {
    QString label;
    Pick pick;
    bool higher_is_better;
    int decimals;
};

// Built afresh for each table because the rows at the end depend on the spells that were run: the
// fixed rows come first, then one row per spell in the order given.
std::vector<Row> rows(const std::vector<int> &spells)
{
    std::vector<Row> all{
        {"latency, 50×50 change (ms)", [](const CandidateResult &r) { return r.small; }, false, 0},
        {"latency, full-screen change (ms)", [](const CandidateResult &r) { return r.full; }, false, 0},
        {"frames shown/s, 50×50 animation", [](const CandidateResult &r) { return r.fps_small; }, true, 0},
        {"frames shown/s, full-screen animation", [](const CandidateResult &r) { return r.fps_full; }, true, 0},
        {"servers' CPU, partner in, screen quiet (% of a core)", [](const CandidateResult &r) { return r.idle_cpu; },
         false, 2},
        {"of which the launcher (% of a core)", [](const CandidateResult &r) { return r.idle_launcher; }, false, 2},
        {"the X server meanwhile, not counted above (% of a core)", [](const CandidateResult &r) { return r.idle_x_server; },
         false, 2},
    };
    for (int spell : spells) {
        all.push_back({QString("first change after %1 s of a quiet screen (ms)").arg(spell),
                       [spell](const CandidateResult &r) {
                           // A lookup with find, as the result is const. A spell without samples
                           // gives an empty vector, which median_of turns into -1 and the table
                           // into a dash.
                           const auto found = r.after_quiet.find(spell);
                           return found == r.after_quiet.end() ? std::vector<double>{} : found->second;
                       },
                       false, 0});
    }
    return all;
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Stands in front of median() so that a figure without samples becomes -1. Measured figures are
// not negative, so callers test for a value below 0.
double median_of(const std::vector<double> &values)
{
    return values.empty() ? -1 : median(values);
}

// The position in the candidates list is also the position in each by_candidate, as both follow
// the same order. It is -1 when that candidate was left out of the run.
int tiger_index(const PartnerResults &results)
{
    for (int i = 0; i < results.candidates.size(); ++i) {
        if (results.candidates[i].startsWith("TigerVNC"))
            return i;
    }
    return -1;
}

// The tool's median over the best anchor's (the lowest or the highest).
double ratio_to_best(const SizeResult &size, const Row &row)
{
    if (size.by_candidate.size() < 2)
        return -1;
    const double tool = median_of(row.pick(size.by_candidate[0]));
    // Entry 0 is the tool, so the anchors start at 1. With a tool median of 30 ms and anchors at
    // 40 and 55, the best is 40 and the ratio 0.75; in a frames row the best would be 55. Anchors
    // without samples (-1) are passed over.
    double best = -1;
    for (size_t i = 1; i < size.by_candidate.size(); ++i) {
        const double value = median_of(row.pick(size.by_candidate[i]));
        if (value >= 0 && (best < 0 || (row.higher_is_better ? value > best : value < best)))
            best = value;
    }
    // A best of 0, possible for idle CPU, would divide by zero and gives -1 instead. The launcher
    // row ends here too, since no anchor has samples for it.
    return tool >= 0 && best > 0 ? tool / best : -1;
}

} // namespace

// The result gathers samples over the rounds, so the line logged after round 2 shows medians of
// both rounds. A missing figure appears as -1 here, not as a dash.
QString summary(const CandidateResult &result)
{
    QString line = QString("small %1 ms, full %2 ms, %3/%4 frames/s, idle CPU %5 %")
                       .arg(number(median_of(result.small), 1), number(median_of(result.full), 1),
                            number(median_of(result.fps_small), 1), number(median_of(result.fps_full), 1),
                            number(median_of(result.idle_cpu), 2));
    for (const auto &[spell, latencies] : result.after_quiet)
        line += QString(", after %1 s quiet %2 ms").arg(spell).arg(number(median_of(latencies), 1));
    return line;
}

QString partner_report(const PartnerResults &results)
{
    QString text;
    QTextStream out(&text);
    for (const SizeResult &size : results.sizes) {
        // replace() works in place, so it is given a copy of the const size.
        out << "| " << QString(size.size).replace('x', "×");
        for (const QString &name : results.candidates)
            out << " | " << name;
        out << QString::fromUtf8(" | the tool ÷ the best anchor |\n|---");
        // The first column's rule is already out; this adds one per candidate and one for the
        // ratio, hence <=. Four candidates make six columns in all.
        for (int i = 0; i <= results.candidates.size(); ++i)
            out << "|---";
        out << "|\n";
        for (const Row &row : rows(results.spells)) {
            out << "| " << row.label;
            for (const CandidateResult &result : size.by_candidate) {
                const double value = median_of(row.pick(result));
                out << " | " << (value < 0 ? QString("–") : number(value, row.decimals));
            }
            const double ratio = ratio_to_best(size, row);
            out << " | " << (ratio < 0 ? QString("–") : number(ratio, 2)) << " |\n";
        }
        out << "\n";
    }
    return text;
}

// The three files are opened independently: one that can't be opened is skipped and the others are
// still written. Existing files are overwritten.
void write_partner_report(const PartnerResults &results, const QString &out_dir)
{
    QFile markdown(QDir(out_dir).filePath("partner.md"));
    if (markdown.open(QIODevice::WriteOnly))
        markdown.write(partner_report(results).toUtf8());

    // the tool against TigerVNC's server, the anchor the targets name
    QFile figures(QDir(out_dir).filePath("partner-figures.txt"));
    const int tiger = tiger_index(results);
    if (figures.open(QIODevice::WriteOnly)) {
        QTextStream out(&figures);
        for (const SizeResult &size : results.sizes) {
            const CandidateResult &tool = size.by_candidate[0];
            // Makes the size usable in a name: 1920x1080 gives idle_1920_1080.
            const QString key = QString(size.size).replace('x', '_');
            out << "idle_" << key << "=" << number(median_of(tool.idle_cpu), 2) << "\n";
            out << "launcher_idle_" << key << "=" << number(median_of(tool.idle_launcher), 3) << "\n";
            // The figures from here on are ratios to that anchor, so without it a size has just
            // its two idle figures.
            if (tiger < 0)
                continue;
            const CandidateResult &anchor = size.by_candidate[tiger];
            const double anchor_small = median_of(anchor.small);
            // For latencies a ratio below 1 means the tool is quicker; for fps below, a ratio
            // above 1 means it shows more frames.
            out << "small_" << key << "=" << number(median_of(tool.small) / anchor_small, 2) << "\n";
            out << "full_" << key << "=" << number(median_of(tool.full) / median_of(anchor.full), 2) << "\n";
            out << "fps_" << key << "=" << number(median_of(tool.fps_small) / median_of(anchor.fps_small), 2) << "\n";
            double worst_quiet = 0;
            // Takes the slowest single sample over all spells and rounds, not a median, so one
            // slow wake-up shows. A worst case of 90 ms against an anchor's small-change median of
            // 45 ms gives 2.00.
            for (const auto &[spell, latencies] : tool.after_quiet)
                worst_quiet = std::max(worst_quiet, *std::max_element(latencies.begin(), latencies.end()));
            out << "quiet_" << key << "=" << number(worst_quiet / anchor_small, 2) << "\n";
        }
    }

    QFile plot(QDir(out_dir).filePath("partner.dat"));
    if (plot.open(QIODevice::WriteOnly)) {
        QTextStream out(&plot);
        // a header the plot takes its titles from: each candidate's name over its three columns
        out << "size pixels";
        for (const QString &name : results.candidates)
            out << QString(" \"%1\"").arg(name).repeated(3);
        out << "\n";
        for (const SizeResult &size : results.sizes) {
            // The second column is the pixel count, the product of the two halves of the size:
            // 1920x1080 gives 2073600.
            out << size.size << " " << size.size.section('x', 0, 0).toLong() * size.size.section('x', 1, 1).toLong();
            for (const CandidateResult &result : size.by_candidate)
                out << " " << median_of(result.small) << " " << median_of(result.full) << " "
                    << median_of(result.idle_cpu);
            out << "\n";
        }
    }
}
