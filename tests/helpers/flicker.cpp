// A desktop that keeps changing: the root window's colour flips between two
// flat colours at a fixed rate, as a video or an animation changes the
// screen whatever the partner sees of it. Prints the time of each flip
// (milliseconds since the epoch) once it ends.
//
//   flicker HZ SECONDS
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HZ SECONDS\n", argv[0]);
        return 2;
    }
    const double hz = std::atof(argv[1]), seconds = std::atof(argv[2]);
    Display *display = XOpenDisplay(nullptr);
    if (!display || hz <= 0) {
        std::fprintf(stderr, "flicker: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const unsigned long colours[] = {0x203040, 0x405060};
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / hz));
    const auto start = clock::now();
    std::vector<long long> flips;
    for (int step = 0; clock::now() - start < std::chrono::duration<double>(seconds); ++step) {
        XSetWindowBackground(display, root, colours[step % 2]);
        XClearWindow(display, root);
        XSync(display, False);
        flips.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
        // at a fixed rate, never waiting on who watches
        std::this_thread::sleep_until(start + (step + 1) * period);
    }
    for (const long long at : flips)
        std::printf("%lld\n", at);
    XCloseDisplay(display);
    return 0;
}
