// The partners' keys and pointer put on the desktop through XTEST: each key pressed where the desktop's layout has it, in whichever group, a spare key lent to a symbol it lacks, none that controls the X server, and everything a partner holds let go of when asked.
#include "inputinjector.h"

#include "keyboardmap.h"
#include "keyrules.h"
#include "lentkeys.h"
#include "mappingreaders.h"

#include <algorithm>
#include <set>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Set on the input thread: when its display connection breaks, Xlib would
// end the whole program from there, before the window's own loop tells the
// user and ends the sharing. That thread waits instead; the program ends
// from the window's loop, which loses the display at the same moment.
thread_local bool quiet_on_lost_display = false;
XIOErrorHandler previous_io_handler = nullptr;

int on_lost_display(::Display *display)
{
    if (quiet_on_lost_display) {
        for (;;)
            ::pause();
    }
    return previous_io_handler ? previous_io_handler(display) : 0;
}

} // namespace

struct InputInjector::Display {
    ::Display *connection = nullptr;
    std::unique_ptr<KeyboardMap> map;
    std::unique_ptr<LentKeys> lent_keys;
    std::unique_ptr<MappingReaders> readers;

    ~Display()
    {
        readers.reset();
        lent_keys.reset();
        map.reset();
        if (connection)
            XCloseDisplay(connection);
    }

    int active_group() const
    {
        XkbStateRec state{};
        XkbGetState(connection, XkbUseCoreKbd, &state);
        return state.group;
    }

    void give_back()
    {
        if (lent_keys->give_back())
            map->reload();
    }
};

InputInjector::InputInjector() : display(std::make_unique<Display>())
{
    quiet_on_lost_display = true;
    static const bool installed = [] {
        previous_io_handler = XSetIOErrorHandler(on_lost_display);
        return true;
    }();
    (void)installed;
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    display->connection = XkbOpenDisplay(nullptr, &event, &error, &xkb_major, &xkb_minor, nullptr);
    if (!display->connection || !XTestQueryExtension(display->connection, &event, &error, &major, &minor) ||
        !XkbQueryExtension(display->connection, &opcode, &event, &error, &xkb_major, &xkb_minor)) {
        display.reset();
        return;
    }
    // the keys of killed runs given back before the keyboard is read
    display->lent_keys = std::make_unique<LentKeys>(display->connection);
    display->map = std::make_unique<KeyboardMap>(display->connection);
    display->lent_keys->refresh(display->map->unbound());
    display->readers = std::make_unique<MappingReaders>(display->connection);
    XFlush(display->connection);
}

InputInjector::~InputInjector()
{
    if (!display)
        return;
    for (const std::string &client : holding())
        release(client);
    display->give_back();
    XSync(display->connection, False);
}

void InputInjector::prepare(const std::vector<unsigned long> &keysyms, Clock::time_point now)
{
    if (!display)
        return;
    if (display->map->follow_changes())
        display->lent_keys->refresh(display->map->unbound());
    // the rest waits for its turn in key()
    if (!display->readers->may_bind(now, retry_at))
        return;
    std::set<KeyCode> keep = held_codes();
    const int group = display->active_group();
    bool lending = true;
    lends_wanted = 0;
    for (unsigned long keysym : keysyms) {
        KeyPlace place;
        if (!KeyRules::is_key(keysym) || KeyRules::controls_the_server(keysym))
            continue;
        if (display->map->find(keysym, group, place)) {
            keep.insert(place.code);
            continue;
        }
        // the rest counted: that many keys are wanted once some come free
        if (lending)
            lending = display->lent_keys->lend(keysym, now, keep) == LentKeys::Outcome::Lent;
        if (!lending)
            ++lends_wanted;
    }
    // bound together: every application reads the keyboard once for them
    display->map->bind(display->lent_keys->take_bindings());
}

InputInjector::Outcome InputInjector::key(const std::string &client, unsigned long keysym, bool down, Clock::time_point now)
{
    if (!display)
        return Outcome::Done;
    ::Display *connection = display->connection;
    auto &held = keys_down[client];
    if (!down) {
        const auto pressed = held.find(keysym);
        if (pressed != held.end()) {
            XTestFakeKeyEvent(connection, pressed->second, False, CurrentTime);
            held.erase(pressed);
        }
        if (held.empty())
            keys_down.erase(client);
        return Outcome::Done;
    }
    if (held.empty())
        keys_down.erase(client);
    if (!KeyRules::is_key(keysym))
        return Outcome::NotAKey;
    if (KeyRules::controls_the_server(keysym))
        return Outcome::Harmful;
    XkbStateRec state{};
    XkbGetState(connection, XkbUseCoreKbd, &state);
    KeyPlace place;
    if (!display->map->find(keysym, state.group, place)) {
        if (!display->readers->may_bind(now, retry_at))
            return Outcome::Later;
        std::set<KeyCode> keep = held_codes();
        const LentKeys::Outcome lent = display->lent_keys->lend(keysym, now, keep);
        if (lent == LentKeys::Outcome::Later) {
            const Clock::time_point free = display->lent_keys->free_at(keep, lends_wanted);
            // every spare key held down: one may be let go of meanwhile
            retry_at = free == Clock::time_point::max() ? now + LentKeys::REBIND_AFTER : free;
            return Outcome::Later;
        }
        if (lent == LentKeys::Outcome::Never)
            return Outcome::Dropped;
        display->map->bind(display->lent_keys->take_bindings());
        // once: a symbol the server will not bind is dropped, not retried
        if (!display->map->find(keysym, state.group, place))
            return Outcome::Dropped;
    }
    // the level's modifiers as the symbol needs them: Shift and the third
    // level's key pressed for it, or those the partner holds let go of
    const unsigned relevant = ShiftMask | Mod5Mask;
    const unsigned wanted = place.modifiers & relevant, now_held = state.mods & relevant;
    // what the key does with the partner's other modifiers: Control and Alt
    // with F1 switch the console on many desktops
    if (display->map->harmful(place.code, place.group, (state.mods & ~relevant) | wanted))
        return Outcome::Harmful;
    display->lent_keys->pressed(place.code, now);
    std::vector<KeyCode> pressed_for, released_for;
    if (const unsigned add = wanted & ~now_held) {
        for (unsigned bit : {unsigned(ShiftMask), unsigned(Mod5Mask)}) {
            if ((add & bit) && display->map->modifier_key(bit))
                pressed_for.push_back(display->map->modifier_key(bit));
        }
    }
    if (const unsigned drop = now_held & ~wanted)
        released_for = display->map->held_keys(drop);
    for (KeyCode code : released_for)
        XTestFakeKeyEvent(connection, code, False, CurrentTime);
    for (KeyCode code : pressed_for)
        XTestFakeKeyEvent(connection, code, True, CurrentTime);
    // a symbol of another group: that group for the press, then back
    const bool other_group = place.group != state.group;
    if (other_group) {
        XkbLockGroup(connection, XkbUseCoreKbd, static_cast<unsigned>(place.group));
        XSync(connection, False);
    }
    XTestFakeKeyEvent(connection, place.code, True, CurrentTime);
    keys_down[client][keysym] = place.code;
    display->readers->pressed(now);
    if (other_group) {
        XSync(connection, False);
        XkbLockGroup(connection, XkbUseCoreKbd, static_cast<unsigned>(state.locked_group));
    }
    for (KeyCode code : pressed_for)
        XTestFakeKeyEvent(connection, code, False, CurrentTime);
    for (KeyCode code : released_for)
        XTestFakeKeyEvent(connection, code, True, CurrentTime);
    return Outcome::Done;
}

std::set<unsigned char> InputInjector::held_codes() const
{
    std::set<unsigned char> codes;
    for (const auto &holder : keys_down) {
        for (const auto &pressed : holder.second)
            codes.insert(pressed.second);
    }
    return codes;
}

InputInjector::Clock::time_point InputInjector::free_at() const
{
    return retry_at;
}

void InputInjector::pointer(const std::string &client, int x, int y, int mask)
{
    if (!display)
        return;
    ::Display *connection = display->connection;
    XTestFakeMotionEvent(connection, -1, x, y, CurrentTime);
    int &buttons = buttons_down[client];
    for (int button = 0; button < 8; ++button) {
        const int bit = 1 << button;
        if ((mask & bit) != (buttons & bit))
            XTestFakeButtonEvent(connection, static_cast<unsigned>(button + 1), (mask & bit) ? True : False, CurrentTime);
    }
    buttons = mask;
    if (!buttons)
        buttons_down.erase(client);
}

void InputInjector::release(const std::string &client)
{
    if (!display)
        return;
    ::Display *connection = display->connection;
    const auto keys = keys_down.find(client);
    if (keys != keys_down.end()) {
        for (const auto &pressed : keys->second)
            XTestFakeKeyEvent(connection, pressed.second, False, CurrentTime);
        keys_down.erase(keys);
    }
    const auto buttons = buttons_down.find(client);
    if (buttons != buttons_down.end()) {
        for (int button = 0; button < 8; ++button) {
            if (buttons->second & (1 << button))
                XTestFakeButtonEvent(connection, static_cast<unsigned>(button + 1), False, CurrentTime);
        }
        buttons_down.erase(buttons);
    }
    XFlush(connection);
}

std::vector<std::string> InputInjector::holding() const
{
    std::vector<std::string> clients;
    for (const auto &entry : keys_down)
        clients.push_back(entry.first);
    for (const auto &entry : buttons_down) {
        if (std::find(clients.begin(), clients.end(), entry.first) == clients.end())
            clients.push_back(entry.first);
    }
    return clients;
}

void InputInjector::give_back_lent()
{
    if (display)
        display->give_back();
}

void InputInjector::flush()
{
    if (display)
        XFlush(display->connection);
}
