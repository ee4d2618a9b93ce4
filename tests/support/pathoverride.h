#pragma once

#include "environmentoverride.h"

#include <QString>

// Puts a directory of stand-in tools in front of PATH (or in place of it)
// until restored or destroyed.
class PathOverride {
public:
    enum Mode { Prepend, Replace };
    PathOverride(const QString &directory, Mode mode)
        : path({{"PATH", mode == Replace ? directory.toLocal8Bit() : directory.toLocal8Bit() + ":" + qgetenv("PATH")}})
    {
    }
    void restore() { path.restore(); }

private:
    EnvironmentOverride path;
};
