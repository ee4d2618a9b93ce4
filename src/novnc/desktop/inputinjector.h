// The partners' keys and pointer put on the desktop through XTEST: each key pressed where the desktop's layout has it, in whichever group, a spare key lent to a symbol it lacks, none that controls the X server, and everything a partner holds let go of when asked.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The VNC server hands every input event of its clients to the launcher
// (its -pipeinput stream) instead of pressing keys itself: the server would
// press a key that has the symbol in another group of the layout without
// switching to it, so that «привет» typed on a Russian keyboard arrived as
// "ghbdtn" on an English-and-Russian desktop.
// Used by one thread at a time: it has a display connection of its own.
class InputInjector {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome {
        Done,
        // not a character nor a key of any keyboard: nothing pressed
        NotAKey,
        // the key would control the X server or the machine: nothing pressed
        Harmful,
        // the symbol needs a spare key and none may be bound anew yet:
        // try again at free_at()
        Later,
        // the symbol cannot be placed on this keyboard: nothing pressed
        Dropped,
    };

    // Opens the display named by DISPLAY; usable() is false when it cannot
    // be reached or lacks the XTEST or XKEYBOARD extension. Gives back the
    // keys that a run killed before its end left lent.
    InputInjector();
    // Lets go of everything held and gives the lent keys back.
    ~InputInjector();
    InputInjector(const InputInjector &) = delete;
    InputInjector &operator=(const InputInjector &) = delete;
    bool usable() const { return display != nullptr; }

    // Takes up a change of the keyboard someone made, and lends spare keys
    // at once to those of `keysyms` (about to be pressed, in order) that the
    // layout lacks: one new reading of the keymap for all of them.
    void prepare(const std::vector<unsigned long> &keysyms, Clock::time_point now);
    // `client` is the server's id ("0x1"): what it holds is let go of
    // together, when it may no longer act.
    Outcome key(const std::string &client, unsigned long keysym, bool down, Clock::time_point now);
    // When a key that had to wait (Outcome::Later) may be tried again: a
    // lent key pressed long enough ago comes free then, or the application
    // that takes the keys has read the keyboard.
    Clock::time_point free_at() const;
    void pointer(const std::string &client, int x, int y, int mask);
    // Releases every key and button `client` holds.
    void release(const std::string &client);
    // The clients that hold a key or a button now.
    std::vector<std::string> holding() const;
    // The spare keys go back to having no symbol.
    void give_back_lent();
    // Sends what was queued to the X server.
    void flush();

private:
    // the keys partners hold down now: never bound anew
    std::set<unsigned char> held_codes() const;

    struct Display;
    std::unique_ptr<Display> display;
    // per client: keys pressed for it by symbol (a release lets go of the
    // same key), and its buttons
    std::map<std::string, std::map<unsigned long, unsigned char>> keys_down;
    std::map<std::string, int> buttons_down;
    Clock::time_point retry_at;
    // symbols that wanted a spare key at the last prepare() and found none
    size_t lends_wanted = 0;
};
