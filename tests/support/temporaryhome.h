#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points HOME at a fresh directory for as long as it lives, so that nothing a
// test runs touches the real ~/.vnc.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;
    QString path() const { return directory.path(); }

private:
    QTemporaryDir directory;
    QByteArray saved;
    bool had_home;
};
