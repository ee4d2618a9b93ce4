// What the partner feels over a real link: a key typed in the partner's
// browser until the terminal's echo of it shows in the canvas, a page of
// text moved on in a pager, a window dragged across the screen, and the
// bytes of a quiet screen; per link profile, for the tool and for anchors
// started by hand, each started afresh in alternating rounds.
//
//   link_bench [--short] [--rounds N] [--profiles loopback,lan,...] [--keys N]
//              [--only NAME,...] [--x11vnc "FLAGS"] [--settings "&quality=..."]
//              [--size 1920x1080] [--typing-only | --drag-only] [--out DIR]
//
// --x11vnc (again and again) adds x11vnc with those flags behind the tool's
// proxy as a further candidate; --settings is appended to every candidate's address (the
// client's settings in its fragment).
#include "desktop.h"
#include "echowatch.h"
#include "linkreport.h"
#include "partnerlink.h"
#include "partnerruns.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

struct Settings {
    int keys = 30, pages = 5, drag_ms = 3000, quiet_ms = 10000;
    QString size = "1920x1080";
    QString client_settings;
    bool typing_only = false;
    // only the dragged window (and the quiet screen after it), for quick tuning runs
    bool drag_only = false;
};

// A terminal of the desktop's, as the user has them open.
class Terminal {
public:
    Terminal(const Desktop &desktop, const QString &title, const QString &geometry, const QStringList &command)
        : desktop(desktop)
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", desktop.display());
        process.setProcessEnvironment(environment);
        process.start("xterm", QStringList{"-title", title, "-fa", "DejaVu Sans Mono", "-fs", "11", "-geometry", geometry,
                                           "-bg", "white", "-fg", "black", "+sb", "-e"} +
                                   command);
        window = desktop.wait_for_window(title, 20000);
        if (!window.isEmpty())
            desktop.run("xdotool", {"windowactivate", "--sync", window});
    }
    ~Terminal()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool ok() const { return !window.isEmpty(); }
    QList<int> area() const { return desktop.geometry(window); }
    void activate() const { desktop.run("xdotool", {"windowactivate", "--sync", window}); }
    QString window;

private:
    const Desktop &desktop;
    QProcess process;
};

// Moves a window as a drag does, from the desktop's side, at 60 Hz.
void drag(const Desktop &desktop, const QString &window, int ms)
{
    xcb_connection_t *connection = xcb_connect(desktop.display().toLatin1().constData(), nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const int span = std::max(100, screen->width_in_pixels - desktop.geometry(window).value(2) - 40);
    const double start = now_ms();
    for (int step = 0; now_ms() - start < ms; ++step) {
        // there and back, 1.5 s each way
        const double phase = std::fmod((now_ms() - start) / 1500.0, 2.0);
        const int x = 20 + static_cast<int>(span * (phase < 1 ? phase : 2 - phase));
        const uint32_t position[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(60 + step % 2)};
        xcb_configure_window(connection, window.toUInt(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        xcb_flush(connection);
        ::usleep(16667);
    }
    xcb_disconnect(connection);
}

double settle_ms(const LinkProfile &profile)
{
    return std::max(600.0, 4 * profile.rtt_ms);
}

// Until nothing has come toward the partner for a while: what the last step
// left on the link (a window drawn, an area sent again) is not counted in the
// next one.
void settle(Browser &browser, const LinkProfile &profile)
{
    browser.ask_now({{"settle", settle_ms(profile)}}, 40000);
}

bool measure(const Desktop &desktop, PartnerLink &link, const Candidate &candidate, const Settings &settings,
             LinkResult &result)
{
    ServerUnderTest server(desktop, candidate);
    desktop.run("xdotool", {"mousemove", "0", "1079"});
    if (!server.ok() || !link.lead_to(server.web_port)) {
        fprintf(stderr, "%s did not start\n", qPrintable(candidate.name));
        return false;
    }
    Terminal typing(desktop, "echo", "80x10+300+120", {"cat"});
    auto browser = std::make_unique<Browser>(server.url + settings.client_settings, server.password, link.launcher());
    // now and then noVNC's page never reaches the password step on this loaded machine: once more
    if (!browser->ready())
        browser = std::make_unique<Browser>(server.url + settings.client_settings, server.password, link.launcher());
    if (!typing.ok() || !browser->ready())
        return false;
    const QJsonObject levels = browser->ask_now({{"instrument", true}});
    result.quality = QString("quality %1, compression %2").arg(levels.value("quality").toInt()).arg(levels.value("compression").toInt());

    // typing: one key at a time, as a person types, each at its own phase of the servers' polling
    typing.activate();
    const QList<int> area = typing.area();
    const EchoWatch watch(desktop.display(), typing.window.toULong());
    const QString keys = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < (settings.drag_only ? 0 : settings.keys); ++i) {
        const QJsonObject echo =
            browser->ask_now({{"key", QString(keys[i % keys.size()])}, {"region", QJsonArray{area[0], area[1], area[2], 48}}});
        result.echo.push_back(echo.value("echo").isDouble() ? echo.value("echo").toDouble() : -1);
        if (echo.value("echo").isDouble() && watch.ok()) {
            // the drawing is seen once the desktop's side has told it
            ::usleep(20000);
            // the browser's clock may be a little off the system's; the previous key was long before
            const auto [key, drawn] = watch.after(echo.value("keyAt").toDouble() - 50);
            const double seen = echo.value("seenAt").toDouble();
            if (key >= 0 && drawn >= 0 && drawn <= seen) {
                result.to_desktop.push_back(key - echo.value("keyAt").toDouble());
                result.in_application.push_back(drawn - key);
                result.to_partner.push_back(seen - drawn);
            }
        }
        ::usleep(static_cast<useconds_t>((120 + i * 73 % 200) * 1000));
    }

    if (settings.typing_only) {
        link.stop_relay();
        return std::none_of(result.echo.begin(), result.echo.end(), [](double v) { return v < 0; });
    }

    // a page of text: a pager over a long document, a page on at each space
    if (!settings.drag_only) {
        Terminal pager(desktop, "pager", "190x56+10+10", {"less", "/usr/share/common-licenses/GPL-3"});
        // the pager's first page reaches the partner before the pages are timed
        settle(*browser, link.profile());
        for (int i = 0; i < settings.pages; ++i) {
            const long long wire = link.bytes_toward_partner();
            const QJsonObject page = browser->ask_now({{"page", " "}, {"quiet", settle_ms(link.profile())}}, 60000);
            const long long sent = link.bytes_toward_partner() - wire;
            result.page_ms.push_back(page.value("settled").isDouble() ? page.value("settled").toDouble() : -1);
            result.page_bytes.push_back(wire >= 0 ? sent : page.value("bytes").toDouble());
        }
    }

    // a window dragged across the screen
    {
        Terminal dragged(desktop, "dragged", "100x30+20+60", {"less", "/usr/share/common-licenses/GPL-2"});
        settle(*browser, link.profile());
        const long long wire = link.bytes_toward_partner();
        const QJsonObject frames =
            browser->ask({{"frames", settings.drag_ms}}, [&] { drag(desktop, dragged.window, settings.drag_ms); });
        const long long sent = link.bytes_toward_partner() - wire;
        result.drag_fps.push_back(frames.value("frames").toDouble(-1) * 1000.0 / settings.drag_ms);
        result.drag_bytes.push_back((wire >= 0 ? sent : frames.value("bytes").toDouble()) * 1000.0 / settings.drag_ms);
    }

    // quiet: the terminal as the user left it, the pointer in a corner
    settle(*browser, link.profile());
    const long long wire = link.bytes_toward_partner();
    const QJsonObject quiet = browser->ask_now({{"quiet", settings.quiet_ms}}, settings.quiet_ms + 30000);
    const long long sent = link.bytes_toward_partner() - wire;
    result.quiet_bytes.push_back((wire >= 0 ? sent : quiet.value("bytes").toDouble()) * 1000.0 / settings.quiet_ms);

    const QJsonObject encodings = browser->ask_now({{"encodings", true}}).value("encodings").toObject();
    QStringList used;
    for (auto it = encodings.begin(); it != encodings.end(); ++it)
        used << QString("%1 %2").arg(it.key()).arg(it.value().toInt());
    result.encodings = used.join(", ");
    link.stop_relay();
    return std::none_of(result.echo.begin(), result.echo.end(), [](double v) { return v < 0; });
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
        settings = Settings{8, 2, 1500, 3000, "1920x1080", {}};
    settings.keys = option("--keys", QString::number(settings.keys)).toInt();
    settings.size = option("--size", settings.size);
    settings.client_settings = option("--settings", "");
    settings.typing_only = arguments.contains("--typing-only");
    settings.drag_only = arguments.contains("--drag-only");
    const int rounds = option("--rounds", "1").toInt();
    const auto profiles = LinkProfile::named(option("--profiles", short_mode ? "loopback,home" : "loopback,lan,vpn,home,mobile"));
    if (profiles.empty()) {
        fprintf(stderr, "unknown profile; known: loopback, lan, vpn, home, mobile\n");
        return 2;
    }
    const QString out_dir = option("--out", QDir::currentPath() + "/link-out");
    QDir().mkpath(out_dir);

    std::vector<Candidate> candidates{
        {true, FloorRun::Kind::Physical, "the tool", {}},
        {false, FloorRun::Kind::Tiger, "TigerVNC's x0vncserver", {}},
        {false, FloorRun::Kind::Described, "the description's x11vnc", {}},
    };
    for (int at = arguments.indexOf("--x11vnc"); at >= 0; at = arguments.indexOf("--x11vnc", at + 1)) {
        const QString flags = arguments.value(at + 1);
        candidates.push_back({false, FloorRun::Kind::Custom, "x11vnc " + flags, flags});
    }
    if (arguments.contains("--only")) {
        const QStringList wanted = option("--only", "").split(',');
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const Candidate &c) {
                                            return std::none_of(wanted.begin(), wanted.end(), [&](const QString &w) {
                                                return c.name.startsWith(w, Qt::CaseInsensitive) ||
                                                       c.name.startsWith("the " + w, Qt::CaseInsensitive);
                                            });
                                        }),
                         candidates.end());
    }

    PartnerLink::remove_stale();
    Desktop desktop(true, {"-screen", "0", settings.size + "x24"});
    if (!desktop.ok()) {
        fprintf(stderr, "no virtual desktop at %s\n", qPrintable(settings.size));
        return 1;
    }
    desktop.run("xsetroot", {"-solid", "#404040"});

    LinkResults results;
    for (const Candidate &candidate : candidates)
        results.candidates.push_back(candidate.name);
    results.size = settings.size;
    results.keys = settings.keys;
    results.client_settings = settings.client_settings;
    bool failed = false;
    for (const LinkProfile &profile : profiles) {
        PartnerLink link(profile);
        if (!link.ok())
            return 1;
        ProfileResult &at_profile = results.profiles.emplace_back();
        at_profile.profile = profile;
        at_profile.by_candidate.resize(candidates.size());
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < candidates.size(); ++k) {
                // alternating: each round starts with the next candidate
                const size_t index = (k + round) % candidates.size();
                LinkResult &result = at_profile.by_candidate[index];
                if (!measure(desktop, link, candidates[index], settings, result)) {
                    fprintf(stderr, "%s over %s: no measurement\n", qPrintable(candidates[index].name),
                            qPrintable(profile.name));
                    failed = true;
                    continue;
                }
                // the medians of the rounds so far, as the report will give them
                fprintf(stderr, "%s, round %d, %s (rounds 1-%d): %s\n", qPrintable(profile.name), round + 1,
                        qPrintable(candidates[index].name), round + 1, qPrintable(link_summary(result)));
            }
        }
    }
    printf("%s", qPrintable(link_report(results)));
    write_link_report(results, out_dir);
    return failed ? 1 : 0;
}
