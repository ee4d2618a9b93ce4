// The link benchmark's options.
#include "linkoptions.h"

#include <QDir>
#include <algorithm>
#include <cstdio>

// Fills the settings in layers: the values they arrive with, then the short mode's smaller ones,
// then what the command line names. The steps to run, the link profiles and the list of servers to
// compare follow, and a last check covers the numbers and the list. On false a message has been
// printed and the settings may be half filled, so the caller must not go on with them.
bool parse_link_options(const QStringList &arguments, LinkSettings &settings)
{
    // A name that stands last yields an empty string, not the fallback: a trailing --rounds
    // becomes 0 and is refused at the end.
    const auto option = [&](const QString &name, const QString &fallback) {
        const int at = arguments.indexOf(name);
        return at >= 0 ? arguments.value(at + 1) : fallback;
    };
    const bool short_mode = arguments.contains("--short");
    if (short_mode) {
        settings.keys = 8;
        settings.pages = 2;
        settings.drag_ms = 1500;
        settings.quiet_ms = 3000;
        settings.motion_ms = 2000;
    }
    settings.keys = option("--keys", QString::number(settings.keys)).toInt();
    settings.motion_ms = option("--motion-ms", QString::number(settings.motion_ms)).toInt();
    settings.size = option("--size", settings.size);
    settings.client_settings = option("--settings", "");
    settings.rounds = option("--rounds", "1").toInt();
    settings.out_dir = option("--out", QDir::currentPath() + "/link-out");

    const QStringList only_forms{"--typing-only", "--drag-only", "--motion-only"};
    // Counts different forms, so the same one given twice is still one.
    const auto only =
        std::count_if(only_forms.begin(), only_forms.end(), [&](const QString &f) { return arguments.contains(f); });
    if (only > 1) {
        fprintf(stderr, "one of --typing-only, --drag-only and --motion-only at most\n");
        return false;
    }
    if (only) {
        settings.typing = arguments.contains("--typing-only");
        settings.pages_of_text = false;
        // The quiet screen is measured along with the drag; the pages of text are left out of all
        // three forms.
        settings.drag = settings.quiet = arguments.contains("--drag-only");
        settings.motion = arguments.contains("--motion-only");
    }

    settings.profiles =
        LinkProfile::named(option("--profiles", short_mode ? "loopback,home" : "loopback,lan,vpn,home,mobile,far"));
    if (settings.profiles.empty()) {
        QStringList known;
        for (const LinkProfile &profile : LinkProfile::all())
            known << profile.name;
        fprintf(stderr, "unknown profile; known: %s\n", qPrintable(known.join(", ")));
        return false;
    }

    settings.candidates = {
        {true, FloorRun::Kind::Physical, "the tool", {}},
        {false, FloorRun::Kind::Tiger, "TigerVNC's x0vncserver", {}},
        {false, FloorRun::Kind::Described, "the description's x11vnc", {}},
    };
    // Can be given more than once: two of them add two candidates to the three above, each named
    // after its flags.
    for (int at = arguments.indexOf("--x11vnc"); at >= 0; at = arguments.indexOf("--x11vnc", at + 1)) {
        const QString flags = arguments.value(at + 1);
        settings.candidates.push_back({false, FloorRun::Kind::Custom, "x11vnc " + flags, flags});
    }
    // Comes after the custom servers are added, so that the filter covers them too.
    if (arguments.contains("--only"))
        Candidate::keep_named(settings.candidates, option("--only", ""));
    // Zero keys are accepted, but rounds and motion time must be above zero; toInt() gives 0 for
    // text that is no number, so such a value for these two ends here.
    if (settings.keys < 0 || settings.motion_ms <= 0 || settings.rounds <= 0 || settings.candidates.empty()) {
        fprintf(stderr, "--keys, --motion-ms, --rounds or --only out of range\n");
        return false;
    }
    return true;
}
