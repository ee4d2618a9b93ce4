// The partners' keys and pointer put on the desktop through XTEST: each key pressed where the desktop's layout has it, in whichever group, and everything a partner holds let go of when asked.
#pragma once

#include <map>
#include <memory>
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
    // How long a newly lent key is left to the desktop's applications
    // before it is pressed: they read a new binding when they are told of
    // it, some only a moment later, and a key pressed at once could reach
    // them as none (100 ms was not always enough for one on a desktop whose
    // cores are busy).
    static constexpr int LEND_SETTLE_MS = 200;

    enum class Outcome {
        Done,
        // the symbol was missing from the layout and a spare key was lent
        // to it just now: press it again after LEND_SETTLE_MS
        Settling,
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

    // `client` is the server's id ("0x1"): what it holds is let go of
    // together, when it may no longer act.
    Outcome key(const std::string &client, unsigned long keysym, bool down);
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
    struct Display;
    std::unique_ptr<Display> display;
    // per client: keys pressed for it by symbol (a release lets go of the
    // same key), and its buttons
    std::map<std::string, std::map<unsigned long, unsigned char>> keys_down;
    std::map<std::string, int> buttons_down;
};
