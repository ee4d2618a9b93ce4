// A terminal of the desktop's and keys typed into it from the partner's
// browser, one at a time as a person types, each until its echo shows in the
// partner's canvas.
#pragma once

#include "linkreport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

class Browser;
class Desktop;

// A terminal of the desktop's, as the user has them open.
class Terminal {
public:
    Terminal(const Desktop &desktop, const QString &title, const QString &geometry, const QStringList &command);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool ok() const { return !window.isEmpty(); }
    QList<int> area() const;
    void activate() const;
    QString window;

private:
    const Desktop &desktop;
    QProcess process;
};

// Types `keys` keys into `terminal` (which has `cat` running), 120-320 ms
// apart, each at its own phase of the servers' polling.
void type_keys(const Desktop &desktop, Browser &browser, const Terminal &terminal, int keys, EchoTimes &times);
