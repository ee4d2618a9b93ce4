// What the partner sees: latency from a drawing on the desktop to the new
// colour in the partner's canvas, frames shown per second in an animation,
// the servers' CPU while the screen is quiet and the first change after a
// quiet spell; for the tool and for anchors started by hand, in alternating
// rounds on the same desktop.
//
//   partner_bench [--short] [--rounds N] [--sizes 1280x800,...] [--spells 10,30,65]
//                 [--only NAME,...] [--x11vnc "FLAGS"] [--out DIR]
//
// --x11vnc adds x11vnc with those flags behind the tool's proxy as a further
// candidate ("x11vnc FLAGS"); --only keeps the candidates whose names start
// with one of NAME (tool, description, same, tiger, x11vnc).
#include "desktop.h"
#include "partnerreport.h"
#include "partnerruns.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <unistd.h>

namespace {

// Saturated colours, far from the grey background and from each other.
const unsigned PALETTE[] = {0xe02020, 0x20c020, 0x2040e0, 0xe0e020, 0x20e0e0, 0xe020e0};
const unsigned BACKGROUND = 0x404040;

QJsonArray rgb(unsigned colour)
{
    return {int(colour >> 16 & 0xff), int(colour >> 8 & 0xff), int(colour & 0xff)};
}

struct Settings {
    int small_samples = 12, full_samples = 6, animation_ms = 3000;
    std::vector<int> spells{10, 30, 65};
};

class Session {
public:
    Session(Drawer &drawer, Browser &browser, ServerUnderTest &server, qint64 x_server)
        : drawer(drawer), browser(browser), server(server), x_server(x_server)
    {
    }

    // Draws and returns the time until the partner's canvas shows it, or -1.
    double change(int x, int y, int w, int h, unsigned colour, int watch_x, int watch_y)
    {
        double drawn = 0;
        const QJsonObject answer = browser.ask(
            {{"watch", QJsonArray{watch_x, watch_y}}, {"rgb", rgb(colour)}},
            [&] { drawn = drawer.fill(x, y, w, h, colour); });
        if (!answer.value("seen").isDouble())
            fprintf(stderr, "not seen: %s\n", QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
        return answer.value("seen").isDouble() ? answer.value("seen").toDouble() - drawn : -1;
    }

    double small_change(int sample)
    {
        const int x = 25 + sample * 397 % (drawer.width() - 100), y = 25 + sample * 233 % (drawer.height() - 100);
        const double latency = change(x, y, 50, 50, PALETTE[sample % 6], x + 25, y + 25);
        change(x, y, 50, 50, BACKGROUND, x + 25, y + 25);
        return latency;
    }

    double full_change(int sample)
    {
        const int w = drawer.width(), h = drawer.height();
        const double latency = change(0, 0, w, h, PALETTE[sample % 6], w - 10, h - 10);
        change(0, 0, w, h, BACKGROUND, w - 10, h - 10);
        return latency;
    }

    // Frames shown per second while a region changes colour at 125 Hz.
    double animation(int w, int h, int ms)
    {
        const int x = (drawer.width() - w) / 3, y = (drawer.height() - h) / 3;
        const QJsonObject answer = browser.ask({{"count", QJsonArray{x + w / 2, y + h / 2}}, {"ms", ms}}, [&] {
            const double end = now_ms() + ms + 100;
            for (int step = 0; now_ms() < end; ++step) {
                const double next = now_ms() + 8;
                drawer.fill(x, y, w, h, PALETTE[step % 6]);
                const double rest = next - now_ms();
                if (rest > 0)
                    ::usleep(static_cast<useconds_t>(rest * 1000));
            }
        });
        change(x, y, w, h, BACKGROUND, x + w / 2, y + h / 2);
        return answer.value("frames").toDouble(-1) * 1000.0 / ms;
    }

    // The servers' CPU share over a quiet spell, then the first change after
    // it. The desktop is left as a user leaves it: the drawing is the
    // background, the windows open on it (the tool's own) are seen.
    struct Quiet {
        double servers = 0, launcher = 0, x_server = 0, first_change = -1;
    };
    Quiet quiet_spell(int seconds, int sample)
    {
        drawer.lower();
        // the windows now seen draw themselves once; that is not the quiet
        ::usleep(500000);
        const auto before = server.cpu_ms();
        const double x_before = cpu_ms(x_server);
        const double start = now_ms();
        ::sleep(static_cast<unsigned>(seconds));
        const auto used = ServerUnderTest::used(before, server.cpu_ms());
        const double elapsed = now_ms() - start;
        Quiet quiet;
        quiet.x_server = (cpu_ms(x_server) - x_before) * 100.0 / elapsed;
        QString shares;
        for (const auto &[name, ms] : used) {
            quiet.servers += ms * 100.0 / elapsed;
            if (name == "veskor-share")
                quiet.launcher = ms * 100.0 / elapsed;
            shares += QString(" %1 %2 %").arg(name).arg(ms * 100.0 / elapsed, 0, 'f', 2);
        }
        fprintf(stderr, "  quiet %d s:%s (X server %.2f %%)\n", seconds, qPrintable(shares), quiet.x_server);
        const auto [x, y] = drawer.uncovered_spot(sample, 50);
        if (x >= 0)
            quiet.first_change = change(x, y, 50, 50, PALETTE[sample % 6], x + 25, y + 25);
        drawer.show();
        return quiet;
    }

private:
    Drawer &drawer;
    Browser &browser;
    ServerUnderTest &server;
    qint64 x_server;
};

void pause_between(int sample)
{
    // samples fall at different phases of the servers' polling
    ::usleep(static_cast<useconds_t>((40 + sample * 73 % 160) * 1000));
}

bool measure(const Desktop &desktop, Drawer &drawer, const Candidate &candidate, const Settings &settings,
             CandidateResult &result)
{
    drawer.hide();
    ServerUnderTest server(desktop, candidate);
    drawer.show();
    // the pointer's shape is drawn where it stands: out of the way, in a corner
    desktop.run("xdotool", {"mousemove", "0", QString::number(drawer.height() - 1)});
    if (!server.ok()) {
        fprintf(stderr, "%s did not start\n", qPrintable(candidate.name));
        return false;
    }
    Browser browser(server.url, server.password);
    if (!browser.ready())
        return false;
    Session session(drawer, browser, server, desktop.server_pid());
    for (int i = 0; i < settings.small_samples; ++i) {
        pause_between(i);
        result.small.push_back(session.small_change(i));
    }
    for (int i = 0; i < settings.full_samples; ++i) {
        pause_between(i);
        result.full.push_back(session.full_change(i));
    }
    result.fps_small.push_back(session.animation(50, 50, settings.animation_ms));
    result.fps_full.push_back(session.animation(drawer.width(), drawer.height(), settings.animation_ms));
    for (size_t i = 0; i < settings.spells.size(); ++i) {
        const auto quiet = session.quiet_spell(settings.spells[i], static_cast<int>(i) + 7);
        result.idle_cpu.push_back(quiet.servers);
        if (candidate.name.startsWith("the tool"))
            result.idle_launcher.push_back(quiet.launcher);
        result.idle_x_server.push_back(quiet.x_server);
        result.after_quiet[settings.spells[i]].push_back(quiet.first_change);
    }
    const auto valid = [](const std::vector<double> &values) {
        return std::none_of(values.begin(), values.end(), [](double v) { return v < 0; });
    };
    return valid(result.small) && valid(result.full);
}

std::vector<int> numbers(const QString &list)
{
    std::vector<int> values;
    for (const QString &item : list.split(',', Qt::SkipEmptyParts))
        values.push_back(item.toInt());
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const auto option = [&](const QString &name, const QString &fallback) {
        const int at = arguments.indexOf(name);
        return at >= 0 ? arguments.value(at + 1) : fallback;
    };
    const bool short_mode = arguments.contains("--short");
    Settings settings;
    if (short_mode)
        settings = Settings{3, 2, 1000, {2}};
    if (arguments.contains("--spells"))
        settings.spells = numbers(option("--spells", ""));
    const int rounds = option("--rounds", short_mode ? "1" : "2").toInt();
    const QStringList sizes =
        option("--sizes", short_mode ? "1280x800" : "1280x800,1920x1080,3840x2160").split(',', Qt::SkipEmptyParts);
    const QString out_dir = option("--out", QDir::currentPath() + "/partner-out");
    QDir().mkpath(out_dir);

    std::vector<Candidate> candidates = Candidate::all();
    if (arguments.contains("--x11vnc")) {
        const QString flags = option("--x11vnc", "");
        candidates.push_back({false, FloorRun::Kind::Custom, "x11vnc " + flags, flags});
    }
    if (arguments.contains("--only"))
        Candidate::keep_named(candidates, option("--only", ""));

    PartnerResults results;
    for (const Candidate &candidate : candidates)
        results.candidates.push_back(candidate.name);
    results.spells = settings.spells;
    bool failed = false;
    for (const QString &size : sizes) {
        Desktop desktop(true, {"-screen", "0", size + "x24"});
        if (!desktop.ok()) {
            fprintf(stderr, "no virtual desktop at %s\n", qPrintable(size));
            return 1;
        }
        Drawer drawer(desktop);
        SizeResult &at_size = results.sizes.emplace_back();
        at_size.size = size;
        at_size.by_candidate.resize(candidates.size());
        for (int round = 0; round < rounds; ++round) {
            // alternating: each round starts with the next candidate
            for (size_t k = 0; k < candidates.size(); ++k) {
                const size_t index = (k + round) % candidates.size();
                CandidateResult &result = at_size.by_candidate[index];
                if (!measure(desktop, drawer, candidates[index], settings, result)) {
                    fprintf(stderr, "%s at %s: no measurement\n", qPrintable(candidates[index].name), qPrintable(size));
                    failed = true;
                    continue;
                }
                // the medians of the rounds so far, as the report will give them
                fprintf(stderr, "%s, round %d, %s (rounds 1-%d): %s\n", qPrintable(size), round + 1,
                        qPrintable(candidates[index].name), round + 1, qPrintable(summary(result)));
            }
        }
    }
    printf("%s", qPrintable(partner_report(results)));
    write_partner_report(results, out_dir);
    return failed ? 1 : 0;
}
