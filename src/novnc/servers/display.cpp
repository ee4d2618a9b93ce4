// The X display the server shares: its name from DISPLAY, and the authority that opens it.
#include "display.h"

#include "text.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

const std::string Display::GET_DISPLAY = "printf '%s\\n' \"$DISPLAY\" |  sed -rn 's/.*(:[0-9]*).*/\\1/p'";
const std::string Display::AUTH_HOME = "~/.Xauthority";
// Expanded by the shell inside quotes, so the value cannot become syntax.
const std::string Display::AUTH_ENVIRONMENT = "\"$XAUTHORITY\"";

std::string Display::parse(const std::string &output)
{
    std::string name;
    for (char c : output) {
        if (c != '\n' && c != '\r')
            name += c;
    }
    if (name.size() < 2 || name.size() > 8 || name[0] != ':' || !text::is_decimal(name.substr(1)))
        return {};
    return name;
}

std::string Display::named_in(const std::string &output)
{
    const std::string name = parse(output);
    if (name.empty())
        throw NoDisplayException();
    return name;
}

const std::string &Display::authority()
{
    // The session's own choice first, as for every X client (the window too);
    // a stale ~/.Xauthority left by ssh -X must not win over it.
    const char *environment_auth = std::getenv("XAUTHORITY");
    struct stat info {};
    const bool environment_auth_usable = environment_auth && ::stat(environment_auth, &info) == 0 &&
                                         S_ISREG(info.st_mode) && ::access(environment_auth, R_OK) == 0;
    return environment_auth_usable ? AUTH_ENVIRONMENT : AUTH_HOME;
}
