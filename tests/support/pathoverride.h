#pragma once

#include <QByteArray>
#include <QString>

// Puts a directory of stand-in tools in front of PATH (or in place of it)
// until restored or destroyed, so a failed assertion cannot leave it changed.
class PathOverride {
public:
    enum Mode { Prepend, Replace };
    PathOverride(const QString &directory, Mode mode);
    ~PathOverride() { restore(); }
    PathOverride(const PathOverride &) = delete;
    PathOverride &operator=(const PathOverride &) = delete;
    void restore();

private:
    QByteArray saved;
    bool active = true;
};
