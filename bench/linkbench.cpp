// What the partner feels over a real link: a key typed in the partner's
// browser until the terminal's echo of it shows in the canvas, a page of
// text moved on in a pager, a window dragged across the screen, the bytes of
// a quiet screen, and motion drawn at 60 Hz (a moving square, the whole
// screen flipping, keys typed while it flips); per link profile, for the tool
// and for anchors started by hand, each started afresh in alternating rounds.
//
// Options: bench/linkoptions.h.
#include "desktop.h"
#include "linkmotion.h"
#include "linkoptions.h"
#include "linkreport.h"
#include "linktyping.h"
#include "partnerlink.h"
#include "partnerruns.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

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

bool measure(const Desktop &desktop, PartnerLink &link, const Candidate &candidate, const LinkSettings &settings,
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
    if (settings.typing)
        type_keys(desktop, *browser, typing, settings.keys, result.typing);

    // a page of text: a pager over a long document, a page on at each space
    if (settings.pages_of_text) {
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
    if (settings.drag) {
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
    if (settings.quiet) {
        settle(*browser, link.profile());
        const long long wire = link.bytes_toward_partner();
        const QJsonObject quiet = browser->ask_now({{"quiet", settings.quiet_ms}}, settings.quiet_ms + 30000);
        const long long sent = link.bytes_toward_partner() - wire;
        result.quiet_bytes.push_back((wire >= 0 ? sent : quiet.value("bytes").toDouble()) * 1000.0 / settings.quiet_ms);
    }

    // motion at 60 Hz on the desktop's background, the terminal in front;
    // then keys typed into it while the screen keeps flipping
    if (settings.motion) {
        double fps = -1, bytes = -1;
        settle(*browser, link.profile());
        {
            const Motion square(desktop, "square");
            shown(*browser, link, square, settings.motion_ms, fps, bytes);
            result.square_fps.push_back(fps);
            result.square_bytes.push_back(bytes);
        }
        settle(*browser, link.profile());
        const Motion flip(desktop, "flip");
        shown(*browser, link, flip, settings.motion_ms, fps, bytes);
        result.flip_fps.push_back(fps);
        result.flip_bytes.push_back(bytes);
        if (fps >= 0)
            type_keys(desktop, *browser, typing, settings.keys, result.queue);
    }

    const QJsonObject encodings = browser->ask_now({{"encodings", true}}).value("encodings").toObject();
    QStringList used;
    for (auto it = encodings.begin(); it != encodings.end(); ++it)
        used << QString("%1 %2").arg(it.key()).arg(it.value().toInt());
    result.encodings = used.join(", ");
    link.stop_relay();
    const auto all_seen = [](const EchoTimes &times) {
        return std::none_of(times.echo.begin(), times.echo.end(), [](double v) { return v < 0; });
    };
    // a key never shown while the screen flips is a figure of its own (the report counts them)
    return all_seen(result.typing) &&
           std::none_of(result.flip_fps.begin(), result.flip_fps.end(), [](double v) { return v < 0; }) &&
           std::none_of(result.square_fps.begin(), result.square_fps.end(), [](double v) { return v < 0; });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    LinkSettings settings;
    if (!parse_link_options(application.arguments(), settings))
        return 2;
    QDir().mkpath(settings.out_dir);
    const auto &candidates = settings.candidates;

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
    for (const LinkProfile &profile : settings.profiles) {
        PartnerLink link(profile);
        if (!link.ok())
            return 1;
        ProfileResult &at_profile = results.profiles.emplace_back();
        at_profile.profile = profile;
        at_profile.by_candidate.resize(candidates.size());
        for (int round = 0; round < settings.rounds; ++round) {
            for (size_t k = 0; k < candidates.size(); ++k) {
                // alternating: each round starts with the next candidate
                const size_t index = (k + round) % candidates.size();
                LinkResult &result = at_profile.by_candidate[index];
                if (!measure(desktop, link, candidates[index], settings, result)) {
                    fprintf(stderr, "%s over %s: not all measured (a key's echo or a motion never seen)\n",
                            qPrintable(candidates[index].name), qPrintable(profile.name));
                    failed = true;
                }
                // the medians of the rounds so far, as the report will give them
                fprintf(stderr, "%s, round %d, %s (rounds 1-%d): %s\n", qPrintable(profile.name), round + 1,
                        qPrintable(candidates[index].name), round + 1, qPrintable(link_summary(result)));
            }
        }
    }
    printf("%s", qPrintable(link_report(results)));
    write_link_report(results, settings.out_dir);
    return failed ? 1 : 0;
}
