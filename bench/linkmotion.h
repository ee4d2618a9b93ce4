// Motion on the desktop (bench/motion.cpp) and how much of it the partner's
// canvas shows.
#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>

class Browser;
class Desktop;
class PartnerLink;

// The motion program, drawing until it goes.
class Motion {
public:
    // "square" or "flip"; waits until the first frame is drawn.
    Motion(const Desktop &desktop, const QString &kind);
    ~Motion();
    Motion(const Motion &) = delete;
    Motion &operator=(const Motion &) = delete;

    bool ok() const { return !layout.isEmpty(); }
    // Where the partner's canvas shows the frame's number (its first line).
    QJsonObject layout;

private:
    QProcess process;
};

// Frames shown a second in the partner's canvas and bytes a second toward
// the partner (the link's counter, IP headers included; over loopback the
// WebSocket's payload), over `ms` from when the motion first shows; -1 each
// when it never did.
void shown(Browser &browser, const PartnerLink &link, const Motion &motion, int ms, double &frames_per_s,
           double &bytes_per_s);
