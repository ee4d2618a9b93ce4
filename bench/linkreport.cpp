// The link benchmark's figures.
#include "linkreport.h"

#include "runs.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Pick = std::function<std::vector<double>(const LinkResult &)>;

// One line of a profile's table. link_report() runs `reduce` over what `pick` takes from each
// candidate's result and prints it with `decimals` digits; a negative outcome means there is no
// figure.
struct Row {
    QString label;
    Pick pick;
    std::function<double(const std::vector<double> &)> reduce;
    int decimals;
};

// The median of the samples that were seen. Negative samples mark misses and are dropped first, so
// {40, -1, 60} is judged on 40 and 60 alone; with nothing left the answer is -1, which the callers
// print as a dash.
double median_of(const std::vector<double> &values)
{
    std::vector<double> valid;
    std::copy_if(values.begin(), values.end(), std::back_inserter(valid), [](double v) { return v >= 0; });
    return valid.empty() ? -1 : median(valid);
}

double p95_of(const std::vector<double> &values)
{
    return percentile(values, 0.95);
}

// How many samples are misses. No samples at all gives -1 rather than 0, so that "not measured"
// stays apart from "measured and every key seen": the first drops the row from the report, the
// second prints 0.
double unseen(const std::vector<double> &values)
{
    return values.empty() ? -1 : std::count_if(values.begin(), values.end(), [](double v) { return v < 0; });
}

// Changes the unit sample by sample, for rows whose reduction runs afterwards: 2500 bytes with
// 1e-3 become 2.5 KB. Negative samples pass through untouched, so a miss is still a miss to
// median_of().
std::vector<double> scaled(const std::vector<double> &values, double factor)
{
    std::vector<double> out;
    for (double v : values)
        out.push_back(v < 0 ? v : v * factor);
    return out;
}

// The table's rows in printing order. The "of which" rows are medians taken separately, over only
// those keys whose hops are known, so they need not add up to the echo's median. A new row needs a
// reduction that returns a negative number for empty input, or it appears in runs that never
// measured it.
std::vector<Row> rows()
{
    return {
        {"typing echo, median (ms)", [](const LinkResult &r) { return r.typing.echo; }, median_of, 0},
        {"typing echo, 95th percentile (ms)", [](const LinkResult &r) { return r.typing.echo; }, p95_of, 0},
        {"of which: keydown to the X server's key press (ms)", [](const LinkResult &r) { return r.typing.to_desktop; },
         median_of, 1},
        {"of which: the key to the terminal's drawing (ms)", [](const LinkResult &r) { return r.typing.in_application; },
         median_of, 1},
        {"of which: the drawing to the partner's canvas (ms)", [](const LinkResult &r) { return r.typing.to_partner; },
         median_of, 1},
        {"a page of text, settled (ms)", [](const LinkResult &r) { return r.page_ms; }, median_of, 0},
        {"a page of text, KB toward the partner", [](const LinkResult &r) { return scaled(r.page_bytes, 1e-3); },
         median_of, 1},
        {"dragged window, frames shown/s", [](const LinkResult &r) { return r.drag_fps; }, median_of, 1},
        {"dragged window, KB/s toward the partner", [](const LinkResult &r) { return scaled(r.drag_bytes, 1e-3); },
         median_of, 0},
        {"quiet, bytes/s toward the partner", [](const LinkResult &r) { return r.quiet_bytes; }, median_of, 0},
        {"moving 50×50 square, frames shown/s (of 60)", [](const LinkResult &r) { return r.square_fps; }, median_of, 1},
        {"moving 50×50 square, KB/s toward the partner", [](const LinkResult &r) { return scaled(r.square_bytes, 1e-3); },
         median_of, 1},
        {"flipping screen, frames shown/s (of 60)", [](const LinkResult &r) { return r.flip_fps; }, median_of, 1},
        {"flipping screen, KB/s toward the partner", [](const LinkResult &r) { return scaled(r.flip_bytes, 1e-3); },
         median_of, 1},
        {"typing echo while the screen flips, median (ms)", [](const LinkResult &r) { return r.queue.echo; }, median_of, 0},
        {"typing echo while the screen flips, 95th percentile (ms)", [](const LinkResult &r) { return r.queue.echo; },
         p95_of, 0},
        {"of which: the drawing to the partner's canvas (ms)", [](const LinkResult &r) { return r.queue.to_partner; },
         median_of, 1},
        {"keys whose echo never showed in 15 s (left out above)", [](const LinkResult &r) { return r.queue.echo; },
         unseen, 0},
    };
}

// The index of the first candidate whose name starts with "TigerVNC", or -1 when the run has none.
// Index 0 is the tool's place, so callers that need a separate anchor test for more than 0.
int tiger_index(const LinkResults &results)
{
    for (int i = 0; i < results.candidates.size(); ++i) {
        if (results.candidates[i].startsWith("TigerVNC"))
            return i;
    }
    return -1;
}

// Every negative value becomes a dash, not just -1, so a marker that has been divided on the way
// is still recognised.
QString number(double value, int decimals)
{
    return value < 0 ? QString("–") : QString::number(value, 'f', decimals);
}

// The tool's figure over the anchor's, 30 against 40 giving 0.75. A tool's 0 is a valid figure,
// but the anchor must be above 0, which also keeps the division from a zero divisor.
QString ratio_of(double tool, double anchor)
{
    return tool >= 0 && anchor > 0 ? number(tool / anchor, 2) : QString("–");
}

// The motion beside TigerVNC's, a row per profile, and its plot's data.
void write_motion_report(const LinkResults &results, const QString &out_dir)
{
    const int tiger = tiger_index(results);
    QFile table(QDir(out_dir).filePath("link-motion.md"));
    if (table.open(QIODevice::WriteOnly)) {
        QTextStream out(&table);
        out << QString::fromUtf8(
            "| profile | moving square, frames shown/s: the tool / TigerVNC (÷) | KB/s toward the partner: the tool / "
            "TigerVNC | flipping screen, frames shown/s: the tool / TigerVNC (÷) | KB/s: the tool / TigerVNC | typing "
            "echo while it flips, median / 95th percentile (ms): the tool; TigerVNC (÷ of the medians) |\n"
            "|---|---|---|---|---|---|\n");
        for (const ProfileResult &profile : results.profiles) {
            const LinkResult &tool = profile.by_candidate[0];
            const LinkResult none;
            // Without TigerVNC the anchor is an empty result: its vectors hold nothing, every
            // median comes out as -1, and its cells turn into dashes with no further checks below.
            const LinkResult &anchor = tiger < 0 ? none : profile.by_candidate[tiger];
            // Median and 95th percentile cover only the echoes that were seen, so the misses are
            // told beside them: with 2 of 30 keys lost, the figures rest on 28 and the cell ends
            // in ", 2 of 30 never shown". An empty list gives -1 here and adds nothing.
            const auto echoes = [](const std::vector<double> &echo) {
                const double never = unseen(echo);
                return number(median_of(echo), 0) + " / " + number(p95_of(echo), 0) +
                       (never > 0 ? QString(", %1 of %2 never shown").arg(never).arg(echo.size()) : QString());
            };
            const auto pair = [](double a, double b, int decimals, bool with_ratio) {
                const QString both = number(a, decimals) + " / " + number(b, decimals);
                return with_ratio ? both + " (" + ratio_of(a, b) + ")" : both;
            };
            // The division to KB comes after the median. A missing median of -1 becomes -0.001,
            // still negative, so number() writes a dash for it.
            out << "| " << profile.profile.name << " (" << profile.profile.description() << ") | "
                << pair(median_of(tool.square_fps), median_of(anchor.square_fps), 1, true) << " | "
                << pair(median_of(tool.square_bytes) / 1e3, median_of(anchor.square_bytes) / 1e3, 0, false) << " | "
                << pair(median_of(tool.flip_fps), median_of(anchor.flip_fps), 1, true) << " | "
                << pair(median_of(tool.flip_bytes) / 1e3, median_of(anchor.flip_bytes) / 1e3, 0, false) << " | "
                << echoes(tool.queue.echo) << "; " << echoes(anchor.queue.echo) << " ("
                << ratio_of(median_of(tool.queue.echo), median_of(anchor.queue.echo)) << ") |\n";
        }
    }

    QFile plot(QDir(out_dir).filePath("link-motion.dat"));
    if (plot.open(QIODevice::WriteOnly)) {
        QTextStream out(&plot);
        // the plot's titles: each server's name over its two columns (the square, the flipping screen)
        std::vector<int> shown{0};
        if (tiger > 0)
            shown.push_back(tiger);
        out << "profile rtt";
        // The names are quoted because they may hold spaces, and written twice so that the header
        // has as many columns as the rows below: profile, round trip, then two for each server
        // shown.
        for (int k : shown)
            out << QString(" \"%1\"").arg(results.candidates[k]).repeated(2);
        out << "\n";
        for (const ProfileResult &profile : results.profiles) {
            out << profile.profile.name << " " << profile.profile.rtt_ms;
            for (int k : shown) {
                // gnuplot leaves out what it cannot read as a number
                for (double fps : {median_of(profile.by_candidate[k].square_fps), median_of(profile.by_candidate[k].flip_fps)})
                    out << " " << (fps < 0 ? QString("-") : QString::number(fps, 'f', 1));
            }
            out << "\n";
        }
    }
}

} // namespace

// Takes its own copy of the values, since it removes the misses and sorts; the caller's samples
// keep their order. Returns -1 when no valid value is left.
double percentile(std::vector<double> values, double share)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // nearest rank
    const size_t rank = static_cast<size_t>(std::ceil(share * values.size()));
    // The rank counts from 1, hence the final minus one. With 30 values and a share of 0.95, 28.5
    // rounds up to rank 29, index 28, the second largest. The bounds keep a share of 0 on the
    // first value and one above 1 on the last.
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

QString link_summary(const LinkResult &r)
{
    const auto kb = [](const std::vector<double> &bytes, int decimals) {
        const double value = median_of(bytes);
        return number(value < 0 ? value : value / 1e3, decimals);
    };
    // The place markers are filled in two calls: the first nine values take %1 to %9, the next six
    // %10 to %15. The free texts, quality and encodings, go in with the last call, so a percent
    // sign in them is not read as a marker.
    return QString("echo %1/%2 ms, page %3 ms %4 KB, drag %5 frames/s %6 KB/s, quiet %7 B/s, square %8 frames/s %9 "
                   "KB/s, flip %10 frames/s %11 KB/s, echo while it flips %12/%13 ms; %14; %15")
        .arg(number(median_of(r.typing.echo), 0), number(p95_of(r.typing.echo), 0), number(median_of(r.page_ms), 0),
             kb(r.page_bytes, 1), number(median_of(r.drag_fps), 1), kb(r.drag_bytes, 0),
             number(median_of(r.quiet_bytes), 0), number(median_of(r.square_fps), 1), kb(r.square_bytes, 1))
        .arg(number(median_of(r.flip_fps), 1), kb(r.flip_bytes, 1), number(median_of(r.queue.echo), 0),
             number(p95_of(r.queue.echo), 0), r.quality, r.encodings);
}

// Needs by_candidate in the order of results.candidates, with the tool at index 0, since the
// header's names and the cells are matched by position alone.
QString link_report(const LinkResults &results)
{
    QString text;
    QTextStream out(&text);
    const int tiger = tiger_index(results);
    for (const ProfileResult &profile : results.profiles) {
        out << "#### " << profile.profile.name << " (" << profile.profile.description() << ")\n\n";
        out << "| " << QString(results.size).replace('x', "×");
        for (const QString &name : results.candidates)
            out << " | " << name;
        out << QString::fromUtf8(" | the tool ÷ TigerVNC |\n|---");
        // One column more than there are candidates, for the ratio; the label's column was already
        // opened with the header. Three candidates thus make five columns in all.
        for (int i = 0; i <= results.candidates.size(); ++i)
            out << "|---";
        out << "|\n";
        // A row goes only when no candidate has a figure for it. If just one lacks it, the row
        // stays and that candidate's cell shows a dash.
        for (const Row &row : rows()) {
            // a measurement this run left out
            if (std::none_of(profile.by_candidate.begin(), profile.by_candidate.end(),
                             [&](const LinkResult &r) { return row.reduce(row.pick(r)) >= 0; }))
                continue;
            out << "| " << row.label;
            for (const LinkResult &result : profile.by_candidate)
                out << " | " << number(row.reduce(row.pick(result)), row.decimals);
            const double tool = row.reduce(row.pick(profile.by_candidate[0]));
            const double anchor = tiger < 0 ? -1 : row.reduce(row.pick(profile.by_candidate[tiger]));
            out << " | " << ratio_of(tool, anchor) << " |\n";
        }
        out << "| client's settings at the end";
        for (const LinkResult &result : profile.by_candidate)
            out << " | " << result.quality;
        out << " | |\n| rectangles received, by encoding";
        for (const LinkResult &result : profile.by_candidate)
            out << " | " << result.encodings;
        out << " | |\n\n";
    }
    return text;
}

// The directory must already exist, as opening a file does not create it. Each file is opened on
// its own, and one that cannot be opened is passed over while the others are still written.
void write_link_report(const LinkResults &results, const QString &out_dir)
{
    QFile markdown(QDir(out_dir).filePath("link.md"));
    if (markdown.open(QIODevice::WriteOnly))
        markdown.write(link_report(results).toUtf8());

    const int tiger = tiger_index(results);
    QFile targets(QDir(out_dir).filePath("link-targets.md"));
    // The targets are ratios to TigerVNC, so without it as a separate candidate the file is not
    // even opened.
    if (tiger > 0 && targets.open(QIODevice::WriteOnly)) {
        QTextStream out(&targets);
        out << QString::fromUtf8("| profile | typing echo median ÷ TigerVNC (≤ 1.0) | typing echo median, ms "
                                 "(≤ round trip + 40 ms on lan and vpn) | page settled ÷ TigerVNC (≤ 0.8) | page bytes ÷ "
                                 "TigerVNC (≤ 1.0) | dragged frames ÷ TigerVNC (≥ 1.0) | quiet, bytes/s (≤ 1000) |\n");
        out << "|---|---|---|---|---|---|---|\n";
        // Compares the unrounded value but prints two decimals, so a ratio of 1.004 against a
        // limit of 1.0 reads "1.00 **missed**". `at_most` says which side of the limit is good:
        // true for times and bytes, false for frames.
        const auto verdict = [](double value, double limit, bool at_most) {
            if (value < 0)
                return QString("–");
            const bool met = at_most ? value <= limit : value >= limit;
            return QString("%1 %2").arg(number(value, 2), met ? "met" : "**missed**");
        };
        for (const ProfileResult &profile : results.profiles) {
            const LinkResult &tool = profile.by_candidate[0], &anchor = profile.by_candidate[tiger];
            // a run of the motion alone has none of these
            if (tool.typing.echo.empty() && tool.drag_fps.empty())
                continue;
            // ratio_of() as a number instead of text, because verdict() has to compare it; -1
            // stands for a ratio that cannot be formed.
            const auto ratio = [](double a, double b) { return a >= 0 && b > 0 ? a / b : -1; };
            const double echo = median_of(tool.typing.echo);
            // Only these two profiles are held to the absolute limit, their round trip plus 40 ms:
            // a round trip of 20 ms allows 60. The other profiles show the time without a verdict.
            const bool bound = profile.profile.name == "lan" || profile.profile.name == "vpn";
            out << "| " << profile.profile.name << " | " << verdict(ratio(echo, median_of(anchor.typing.echo)), 1.0, true)
                << " | "
                << (bound ? QString("%1 ms %2").arg(number(echo, 0),
                                                    echo <= profile.profile.rtt_ms + 40 ? "met" : "**missed**")
                          : number(echo, 0) + " ms")
                << " | " << verdict(ratio(median_of(tool.page_ms), median_of(anchor.page_ms)), 0.8, true) << " | "
                << verdict(ratio(median_of(tool.page_bytes), median_of(anchor.page_bytes)), 1.0, true) << " | "
                << verdict(ratio(median_of(tool.drag_fps), median_of(anchor.drag_fps)), 1.0, false) << " | "
                << (median_of(tool.quiet_bytes) < 0 ? QString("–")
                                                     : QString("%1 %2").arg(number(median_of(tool.quiet_bytes), 0),
                                                                            median_of(tool.quiet_bytes) <= 1000
                                                                                ? "met"
                                                                                : "**missed**"))
                << " |\n";
        }
    }

    QFile plot(QDir(out_dir).filePath("link.dat"));
    if (plot.open(QIODevice::WriteOnly)) {
        QTextStream out(&plot);
        // a header the plot takes its titles from: each candidate's name over its two columns
        out << "profile rtt";
        for (const QString &name : results.candidates)
            out << QString(" \"%1\"").arg(name).repeated(2);
        out << "\n";
        // The columns follow the candidates' order: counting candidates from 0 and columns from 1,
        // candidate k has its median in column 3 + 2k and its 95th percentile in 4 + 2k.
        for (const ProfileResult &profile : results.profiles) {
            out << profile.profile.name << " " << profile.profile.rtt_ms;
            for (const LinkResult &result : profile.by_candidate)
                out << " " << median_of(result.typing.echo) << " " << p95_of(result.typing.echo);
            out << "\n";
        }
    }

    write_motion_report(results, out_dir);
}
