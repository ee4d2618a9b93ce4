// Spare keys lent to the symbols the desktop's layout lacks, and the root window's record of them, so that keys a run left lent are given back by the next one.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <map>
#include <vector>

// Used on the connection's one thread.
class LentKeys {
public:
    // Gives back the keys that runs killed before their end left lent.
    explicit LentKeys(::Display *connection);
    LentKeys(const LentKeys &) = delete;
    LentKeys &operator=(const LentKeys &) = delete;

    // Binds a key that has no symbol in `keymap` to `keysym` (both cases);
    // the least recently lent is reused. False when the keyboard has none
    // spare; otherwise the keymap is out of date.
    bool lend(XkbDescPtr keymap, unsigned long keysym);
    // Records this run's keys on the root window after a lend, once the
    // lent key is pressed: nothing else reaches the desktop between the new
    // binding and the key.
    void record_if_due();
    // The lent keys go back to having no symbol; true when there were any
    // (the keymap is then out of date).
    bool give_back();

private:
    std::vector<long> record() const;
    void write_record(const std::vector<long> &record);
    void unbind_if_ours(KeyCode code, KeySym keysym);
    void give_back_dead_runs();
    void record_own();

    ::Display *connection;
    Atom property;
    // keys without symbols of the layout's own
    std::vector<KeyCode> spare;
    // the symbol each spare key is lent to now
    std::map<KeyCode, KeySym> lent;
    size_t next_spare = 0;
    bool record_due = false;
};
