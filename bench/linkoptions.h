// The link benchmark's options, all read here:
//   link_bench [--short] [--rounds N] [--profiles loopback,lan,...] [--keys N]
//              [--only NAME,...] [--x11vnc "FLAGS"] [--settings "&quality=..."]
//              [--size 1920x1080] [--motion-ms N]
//              [--typing-only | --drag-only | --motion-only] [--out DIR]
//
// --x11vnc (again and again) adds x11vnc with those flags behind the tool's
// proxy as a further candidate; --settings is appended to every candidate's address (the
// client's settings in its fragment). The --*-only forms are for quick tuning
// runs: the typing alone, the dragged window (and the quiet screen after it),
// the motion and the keys while the screen flips.
#pragma once

#include "partnerlink.h"
#include "partnerruns.h"

#include <QString>
#include <QStringList>
#include <vector>

struct LinkSettings {
    int keys = 30, pages = 5, drag_ms = 3000, quiet_ms = 10000, motion_ms = 4000;
    QString size = "1920x1080";
    QString client_settings;
    // what is measured
    bool typing = true, pages_of_text = true, drag = true, quiet = true, motion = true;
    int rounds = 1;
    std::vector<LinkProfile> profiles;
    std::vector<Candidate> candidates;
    QString out_dir;
};

// False, having said why, when an option is wrong.
bool parse_link_options(const QStringList &arguments, LinkSettings &settings);
