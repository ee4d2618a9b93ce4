#pragma once

#include "environmentoverride.h"

#include <QTemporaryDir>

// Points HOME at a fresh directory for as long as it lives, so that nothing a
// test runs touches the real ~/.vnc.
class TemporaryHome {
public:
    TemporaryHome() : home({{"HOME", directory.path().toLocal8Bit()}}) {}
    QString path() const { return directory.path(); }

private:
    QTemporaryDir directory;
    EnvironmentOverride home;
};
