// A time limit on the monotonic clock, for waits that must end.
#pragma once

#include <time.h>

class Deadline {
public:
    explicit Deadline(long long limit_ms) : end(now_ms() + limit_ms) {}

    static long long now_ms()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    bool passed() const { return now_ms() > end; }

private:
    long long end;
};
