// A program that sleeps as x11vnc does, by select() on no descriptors, for
// the seconds given; then says how the sleep ended and what its children
// would inherit.
#include <cstdio>
#include <cstdlib>
#include <sys/select.h>

int main(int argc, char **argv)
{
    timeval sleep{argc > 1 ? std::atoi(argv[1]) : 1, argc > 2 ? std::atoi(argv[2]) * 1000 : 0};
    std::printf("sleeping\n");
    std::fflush(stdout);
    const int result = select(0, nullptr, nullptr, nullptr, &sleep);
    const char *preload = std::getenv("LD_PRELOAD");
    std::printf("select %d, children preload: %s\n", result, preload ? preload : "nothing");
    return 0;
}
