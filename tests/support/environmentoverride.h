#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <initializer_list>

// Sets environment variables (a null value unsets one) until restored or
// destroyed, so that a failed assertion's early return cannot leave HOME,
// DISPLAY, XAUTHORITY or PATH pointing elsewhere for the tests that follow.
class EnvironmentOverride {
public:
    EnvironmentOverride(std::initializer_list<QPair<const char *, QByteArray>> values);
    ~EnvironmentOverride() { restore(); }
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;
    // Sets one more, restored with the others.
    void set(const char *name, const QByteArray &value);
    void restore();

private:
    struct Saved {
        const char *name;
        QByteArray value;
        bool was_set;
    };
    QList<Saved> saved;
};
