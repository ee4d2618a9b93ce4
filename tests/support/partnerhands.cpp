// A partner who acts on the desktop (tests/helpers/controller.py), a window that records what reaches the desktop (xev), and what the X server holds down.
#include "partnerhands.h"

// Xlib last: its macros would clash with Qt's names
#include <X11/Xlib.h>

// Whether any of the keys that carry these symbols is down on the desktop now.
bool any_key_down(const Desktop &desktop, const QStringList &names)
{
    ::Display *display = XOpenDisplay(desktop.display().toLatin1().constData());
    if (!display)
        return true;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    bool down = false;
    for (const QString &name : names) {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.toLatin1().constData()));
        down = down || (code && (keys[code / 8] & (1 << (code % 8))));
    }
    XCloseDisplay(display);
    return down;
}

QStringList lent_symbols(int count)
{
    QStringList keysyms;
    for (int i = 0; i < count; ++i)
        keysyms << QString::number(0x6c0 + i % 32);
    return keysyms;
}

unsigned long keysym_of(const char *name)
{
    return XStringToKeysym(name);
}
