// Spare keys lent to the symbols the desktop's layout lacks, and the root window's record of them, so that keys a run left lent are given back by the next one.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <set>
#include <utility>
#include <vector>

// A key's symbol reaches an application when it takes the key's event:
// the server tells every client of a new binding before any later event,
// and a client that reads the new binding only then (Xlib does) gets the
// binding as it is at that moment. So a newly lent key may be pressed at
// once, but a key is bound anew only once every application can be taken
// to have read its last press; until then another spare key is taken.
// Used on the connection's one thread.
class LentKeys {
public:
    using Clock = std::chrono::steady_clock;
    // How long after its last press a lent key may be bound to another
    // symbol: an application as far behind with its events would read the
    // new symbol for the old press.
    static constexpr std::chrono::milliseconds REBIND_AFTER{500};

    enum class Outcome {
        Lent,
        // every spare key was pressed too recently: try again at `free_at()`
        Later,
        // the keyboard has no spare key
        Never,
    };

    // Gives back the keys that runs killed before their end left lent.
    explicit LentKeys(::Display *connection);
    LentKeys(const LentKeys &) = delete;
    LentKeys &operator=(const LentKeys &) = delete;

    // Lends a spare key outside `keep` to `keysym` (both cases of a letter),
    // one never lent first, else the least recently pressed; `keep` gains
    // it. The record on the root window names the key at once, so that a
    // run killed at any moment has it given back; the binding itself is
    // made with the others of the moment (take_bindings()).
    Outcome lend(unsigned long keysym, Clock::time_point now, std::set<KeyCode> &keep);
    // The keys lent since the last call, each with its symbol: to be bound
    // together (KeyboardMap::bind()).
    std::vector<std::pair<KeyCode, KeySym>> take_bindings();
    // Once every spare key is lent, those pressed together come free
    // together: the keys wanted next are bound anew in one change if they
    // come free within this of the first, so that applications read the
    // keyboard once for them, not once a key.
    static constexpr std::chrono::milliseconds GATHER{30};

    // When `wanted` keys outside `keep` may be bound anew (as many as there
    // are, if fewer), or the first of them and GATHER, whichever is sooner;
    // max() when every key is kept.
    Clock::time_point free_at(const std::set<KeyCode> &keep, size_t wanted = 1) const;
    // `code` was pressed at `now`; nothing when it is not lent.
    void pressed(KeyCode code, Clock::time_point now);
    // The keys that may be lent: `unbound` (those without a symbol now) and
    // the lent ones that still carry their symbol; a lent key that someone
    // bound since is theirs.
    void refresh(const std::vector<KeyCode> &unbound);
    // The symbol `code` is lent to; NoSymbol when it is not lent.
    KeySym lent_to(KeyCode code) const;
    // The lent keys go back to having no symbol; true when there were any
    // (the keymap is then out of date).
    bool give_back();

private:
    std::vector<long> record() const;
    void write_record(const std::vector<long> &record);
    bool carries(KeyCode code, KeySym keysym) const;
    void unbind_if_ours(KeyCode code, KeySym keysym);
    void give_back_dead_runs();
    // This run's part of the record from `lent`, with `also` (a key's symbol
    // until its new binding has been made).
    void record_own(const std::vector<std::pair<KeyCode, KeySym>> &also = {});

    ::Display *connection;
    Atom property;
    std::vector<KeyCode> spare;
    // the symbol each lent key carries now, and when it was last pressed
    std::map<KeyCode, KeySym> lent;
    std::map<KeyCode, Clock::time_point> last_pressed;
    // triples added to the record since it was last written whole
    size_t appended = 0;
    // lent and not bound yet
    std::vector<std::pair<KeyCode, KeySym>> unbound_yet;
};
