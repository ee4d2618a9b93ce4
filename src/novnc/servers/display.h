// The X display the server shares: its name from DISPLAY, and the authority that opens it.
#pragma once

#include <stdexcept>
#include <string>

class Display {
public:
    struct NoDisplayException : std::runtime_error {
        NoDisplayException() : std::runtime_error("Нет доступа к дисплэю.") {}
    };

    static const std::string GET_DISPLAY;
    static const std::string AUTH_HOME;
    static const std::string AUTH_ENVIRONMENT;

    // Display name from GET_DISPLAY's output: ":" and digits, or empty.
    static std::string parse(const std::string &output);
    // The same, from the output of a GET_DISPLAY that ran; throws
    // NoDisplayException when it names none.
    static std::string named_in(const std::string &output);
    // The X authority the server is given, as a command line names it.
    static const std::string &authority();
};
