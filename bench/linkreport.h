// The link benchmark's figures: per profile and candidate, as Markdown
// tables, the targets' ratios to TigerVNC and plot data.
#pragma once

#include "partnerlink.h"

#include <QString>
#include <QStringList>
#include <vector>

struct LinkResult {
    std::vector<double> echo, page_ms, page_bytes, drag_fps, drag_bytes, quiet_bytes;
    // the typing echo's hops: keydown to the X server's key, the key to the
    // terminal's drawing, the drawing to the partner's canvas
    std::vector<double> to_desktop, in_application, to_partner;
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
// against TigerVNC per profile and target) and DIR/link.dat (per profile:
// round trip, then each candidate's typing echo median and 95th percentile).
void write_link_report(const LinkResults &results, const QString &out_dir);
