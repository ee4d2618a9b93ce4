// The desktop's keyboard as XKB describes it, read on the injector's own connection: where a symbol is, what a key does at a level, which keys carry nothing, and which hold a modifier.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <utility>
#include <vector>

// Where a symbol is on the keyboard.
struct KeyPlace {
    KeyCode code = 0;
    int group = 0;
    unsigned modifiers = 0; // what its level needs
};

// Used on the connection's one thread.
class KeyboardMap {
public:
    // Reads the map, and asks to be told when anyone changes it.
    explicit KeyboardMap(::Display *connection);
    ~KeyboardMap();
    KeyboardMap(const KeyboardMap &) = delete;
    KeyboardMap &operator=(const KeyboardMap &) = delete;

    // Reads the map again.
    void reload();
    // Reads again only the keys from `first` to `last` (those just bound).
    void reload_keys(KeyCode first, KeyCode last);
    // Binds each key of `keys` to its one symbol (both cases of a letter) in
    // one request, so that every application reads the keyboard anew once
    // for all of them, not once a key; the keys between are sent as this
    // map has them. Then reads them back.
    void bind(const std::vector<std::pair<KeyCode, KeySym>> &keys);
    // Reads it again if someone changed it since (a new layout, another
    // program's binding): what the server told this connection is taken.
    // True when it did.
    bool follow_changes();

    // The active group first, then the others; the lowest level first.
    bool find(unsigned long keysym, int active_group, KeyPlace &place) const;
    // Whether pressing `code` with `modifiers` in effect would set off an
    // action that controls the X server or the machine.
    bool harmful(KeyCode code, int group, unsigned modifiers) const;
    // Keys that carry no symbol in any group.
    std::vector<KeyCode> unbound() const;
    // Keys that hold one of the modifiers of `mask` now, as the server sees them.
    std::vector<KeyCode> held_keys(unsigned mask) const;
    // A key that sets the first modifier of `mask`; 0 when none does.
    KeyCode modifier_key(unsigned mask) const;

private:
    int level_of(KeyCode code, int group, unsigned modifiers) const;
    unsigned level_modifiers(KeyCode code, int group, int level) const;

    ::Display *connection;
    XkbDescPtr keymap = nullptr;
    int xkb_event = 0;
};
