// A program that sleeps as x11vnc does, by select() on no descriptors, for
// each of the milliseconds given in turn; then says how the sleeps ended and
// what its children would inherit.
#include <cstdio>
#include <cstdlib>
#include <sys/select.h>

int main(int argc, char **argv)
{
    std::printf("sleeping\n");
    std::fflush(stdout);
    int results = 0;
    for (int i = 1; i < argc; ++i) {
        const long ms = std::atol(argv[i]);
        timeval sleep{ms / 1000, ms % 1000 * 1000};
        results += select(0, nullptr, nullptr, nullptr, &sleep) == 0 ? 1 : 0;
    }
    const char *preload = std::getenv("LD_PRELOAD");
    std::printf("%d sleeps ended as select's timeout, children preload: %s\n", results, preload ? preload : "nothing");
    return 0;
}
