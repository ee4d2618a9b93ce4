// The command line: the tool's own --help and --version, the toolkit's standard options, and nothing else.
#pragma once

#include "vncrunner.h"

#include <string>

class Arguments {
public:
    enum class Action { Run, Help, Version, Refuse };

    static constexpr int REFUSED_STATUS = 2;
    static const char *const USAGE;

    // What the command line asks for; `refusal` holds the message of a
    // refused one, `partners` what partners may do (--view-only, --ask).
    static Action parse(int argc, char **argv, std::string &refusal, VncRunner::PartnerInput &partners);
};
