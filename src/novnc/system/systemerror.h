// A failed system call: what was being done, and the error number the system gave.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

class SystemError : public std::runtime_error {
public:
    // "<what>: <the system's text for error_number>."
    explicit SystemError(const std::string &what, int error_number = errno);
    int code() const { return error_number; }

private:
    int error_number;
};
