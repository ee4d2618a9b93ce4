// The link benchmark's figures: per profile and candidate, as Markdown
// tables, the targets' ratios to TigerVNC and plot data.
#pragma once

#include "partnerlink.h"

#include <QString>
#include <QStringList>
#include <vector>

// Each key's echo in ms (-1: never seen), and its hops where the desktop's
// side told them: keydown to the X server's key press, the key to the
// terminal's drawing, the drawing to the partner's canvas.
struct EchoTimes {
    std::vector<double> echo, to_desktop, in_application, to_partner;
};

struct LinkResult {
    EchoTimes typing;
    std::vector<double> page_ms, page_bytes, drag_fps, drag_bytes, quiet_bytes;
    // a square moving on a still background, the whole screen flipping
    // (frames shown a second, bytes a second toward the partner), and keys
    // typed while the screen flips
    std::vector<double> square_fps, square_bytes, flip_fps, flip_bytes;
    EchoTimes queue;
    QString encodings, quality; // as the last round ended
};

struct ProfileResult {
    LinkProfile profile;
    std::vector<LinkResult> by_candidate;
};

struct LinkResults {
    QStringList candidates; // the tool first
    QString size, client_settings;
    int keys = 0;
    std::vector<ProfileResult> profiles;
};

double percentile(std::vector<double> values, double share);
// One line of medians, for the log.
QString link_summary(const LinkResult &result);
QString link_report(const LinkResults &results);
// Writes DIR/link.md (a table per profile), DIR/link-targets.md (the tool
// against TigerVNC per profile and target), DIR/link-motion.md (the motion
// and the keys while the screen flips, per profile, the tool beside
// TigerVNC), DIR/link.dat (per profile: round trip, then each candidate's
// typing echo median and 95th percentile) and DIR/link-motion.dat (per
// profile: round trip, then the tool's and TigerVNC's frames shown a second
// of the square and of the flipping screen).
void write_link_report(const LinkResults &results, const QString &out_dir);
