// slowreader: an X application that reads the keyboard as Xlib does, lazily
// at its first key, and then takes a while before it next waits for events,
// as one does that starts slowly or runs on a busy desktop. Prints its
// window's id ("window 0x..."), then the symbol of each key pressed in it,
// one a line, as it looks them up.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <unistd.h>

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 150, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask);
    XMapWindow(display, window);
    XSync(display, False);
    std::printf("window 0x%lx\n", window);
    std::fflush(stdout);
    bool first = true;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress)
            continue;
        KeySym keysym = NoSymbol;
        char text[16];
        XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        const char *name = XKeysymToString(keysym);
        std::printf("%s\n", name ? name : "NoSymbol");
        std::fflush(stdout);
        // what Xlib asked of the server with that first look-up waits in its
        // buffer until the application next waits for events
        if (first)
            ::usleep(300 * 1000);
        first = false;
    }
}
