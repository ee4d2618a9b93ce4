// Whether the application that takes the partner's keys will read a key bound anew now: one that reads the keyboard only at its first key asks to be told of changes a moment after it has read it, and misses a binding made in that moment.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <map>

// Xlib reads the keyboard's map the first time an application looks up a
// key, and asks to be told of changes only once it next waits for events: a
// key bound in between reaches that application as no symbol. The X server
// keeps a resource ("XkbClient") for every client that asked to be told;
// until the focused application has one, after its first key from here, no
// key is bound anew. An application that never asks (one that reads the
// core protocol's map, told of every change all the same) is taken as such
// after FIRST_READ_LIMIT.
// Used on the connection's one thread.
class MappingReaders {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds FIRST_READ_LIMIT{500};
    // How often the focused application is looked at while it reads.
    static constexpr std::chrono::milliseconds LOOK_EVERY{2};

    // Without the X-Resource extension nothing waits.
    explicit MappingReaders(::Display *connection);

    // Whether a key may be bound anew now; if not, when to ask again.
    bool may_bind(Clock::time_point now, Clock::time_point &again);
    // A key was pressed for the focused application.
    void pressed(Clock::time_point now);

private:
    // The client of the window that has the keyboard's focus; 0 for none.
    XID focused_client(Window &focus) const;
    bool told_of_changes(Window focus) const;

    ::Display *connection;
    bool usable = false;
    XID id_mask = 0;
    Atom told_type = None;
    // when each client first had a key from here, and those that never ask
    struct Reader {
        Clock::time_point first_key;
        bool settled = false;
    };
    std::map<XID, Reader> readers;
};
