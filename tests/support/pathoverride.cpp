/*
 * Changes PATH for the whole process and puts the saved value back on the first restore only.
 */
#include "pathoverride.h"

PathOverride::PathOverride(const QString &directory, Mode mode) : saved(qgetenv("PATH"))
{
    qputenv("PATH", mode == Replace ? directory.toLocal8Bit() : directory.toLocal8Bit() + ":" + saved);
}

void PathOverride::restore()
{
    if (active)
        qputenv("PATH", saved);
    active = false;
}
