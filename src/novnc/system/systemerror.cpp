// A failed system call: what was being done, and the error number the system gave.
#include "systemerror.h"

#include <cstring>

SystemError::SystemError(const std::string &what, int error_number)
    : std::runtime_error(what + ": " + std::strerror(error_number) + "."), error_number(error_number)
{
}
