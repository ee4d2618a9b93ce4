// A run of the tool with its password and a far host, for tests of partners.
#include "sharedrun.h"

SharedRun::SharedRun(const Desktop &desktop) : run(desktop, home.path()), password(run.wait_for_password(desktop)) {}

QString SharedRun::problem()
{
    if (password.isEmpty())
        return "no password: " + run.standard_error();
    if (!far.ok())
        return "no far host";
    return {};
}
