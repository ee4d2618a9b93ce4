// Learning from the X server's own events when a window is mapped, and asking it closed as a window manager would.
#pragma once

#include <QString>
#include <xcb/xcb.h>

class WindowWatch {
public:
    explicit WindowWatch(const QString &display);
    ~WindowWatch();
    WindowWatch(const WindowWatch &) = delete;
    WindowWatch &operator=(const WindowWatch &) = delete;

    // The id of a mapped window titled `title`, or 0 while there is none.
    xcb_window_t mapped(const QString &title);
    // What the window manager's close button does.
    void request_close(xcb_window_t window);

private:
    QString name_of(xcb_window_t window);
    xcb_atom_t atom(const char *name);

    xcb_connection_t *connection;
    xcb_window_t root;
    xcb_window_t found = 0;
};
