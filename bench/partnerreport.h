// The partner benchmark's figures: medians per screen size and candidate, as
// Markdown, as "name=value" figures for the page and as plot data.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <vector>

struct CandidateResult {
    std::vector<double> small, full, fps_small, fps_full, idle_cpu;
    // over the same quiet spells: the tool's launcher alone (the anchors have
    // none), and the X server, which serves the servers' polls (not counted
    // in idle_cpu)
    std::vector<double> idle_launcher, idle_x_server;
    std::map<int, std::vector<double>> after_quiet; // spell length in s -> latencies
};

struct SizeResult {
    QString size; // "1920x1080"
    std::vector<CandidateResult> by_candidate;
};

struct PartnerResults {
    QStringList candidates; // the tool first, then the anchors
    std::vector<int> spells;
    std::vector<SizeResult> sizes;
};

// One line of medians, for the log.
QString summary(const CandidateResult &result);
QString partner_report(const PartnerResults &results);
// Writes DIR/partner.md, DIR/partner-figures.txt and DIR/partner.dat
// (per size: pixels, then each candidate's small-change latency, full-screen
// latency and idle CPU).
void write_partner_report(const PartnerResults &results, const QString &out_dir);
