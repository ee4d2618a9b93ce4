// The failed passwords x11vnc writes to its log, read as they come.
#pragma once

#include <string>

class ServerLog {
public:
    // Counts from the log's present end.
    ServerLog();
    // Failed passwords the server logged since the last call.
    int new_failures();

private:
    std::string path;
    long long offset = 0;
};
