#pragma once

#include "farhost.h"
#include "sharingrun.h"

#include <QTemporaryDir>

class Desktop;

// What a test of partners begins with: a run of the tool in a home of its
// own, its password read off the window, and a far host for partners at
// other addresses.
class SharedRun {
public:
    explicit SharedRun(const Desktop &desktop);
    SharedRun(const SharedRun &) = delete;
    SharedRun &operator=(const SharedRun &) = delete;

    // Empty once the password is read and the far host is up; otherwise
    // what went wrong, for the failure's message.
    QString problem();

    QTemporaryDir home;
    SharingRun run;
    QString password;
    FarHost far;
};
