/*
 * Points HOME at its own directory, then restores the earlier value or unsets it.
 */
#include "temporaryhome.h"

TemporaryHome::TemporaryHome() : saved(qgetenv("HOME")), had_home(qEnvironmentVariableIsSet("HOME"))
{
    qputenv("HOME", directory.path().toLocal8Bit());
}

TemporaryHome::~TemporaryHome()
{
    if (had_home)
        qputenv("HOME", saved);
    else
        qunsetenv("HOME");
}
