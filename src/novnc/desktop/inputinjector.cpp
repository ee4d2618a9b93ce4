// The partners' keys and pointer put on the desktop through XTEST: each key pressed where the desktop's layout has it, in whichever group, and everything a partner holds let go of when asked.
#include "inputinjector.h"

#include "lentkeys.h"

#include <algorithm>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Where a symbol is on the keyboard.
struct Place {
    KeyCode code = 0;
    int group = 0;
    unsigned modifiers = 0; // what its level needs
};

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
    XkbDescPtr keymap = nullptr;
    std::unique_ptr<LentKeys> lent_keys;

    ~Display()
    {
        if (keymap)
            XkbFreeKeyboard(keymap, 0, True);
        if (connection)
            XCloseDisplay(connection);
    }

    void reload()
    {
        if (keymap)
            XkbFreeKeyboard(keymap, 0, True);
        keymap = XkbGetMap(connection, XkbAllClientInfoMask, XkbUseCoreKbd);
    }

    unsigned level_modifiers(KeyCode code, int group, int level) const
    {
        if (level == 0)
            return 0;
        const XkbKeyTypePtr type = XkbKeyKeyType(keymap, code, group);
        for (int i = 0; i < type->map_count; ++i) {
            if (type->map[i].active && type->map[i].level == level)
                return type->map[i].mods.mask;
        }
        return ShiftMask; // a plain two-level key
    }

    // The active group first, then the others; the lowest level first.
    bool find(unsigned long keysym, int active, Place &place) const
    {
        if (!keymap)
            return false;
        const int groups = XkbNumKbdGroups;
        for (int step = 0; step < groups; ++step) {
            const int group = (active + step) % groups;
            for (int code = keymap->min_key_code; code <= keymap->max_key_code; ++code) {
                if (group >= XkbKeyNumGroups(keymap, code))
                    continue;
                const int width = XkbKeyGroupWidth(keymap, code, group);
                for (int level = 0; level < width; ++level) {
                    if (XkbKeySymEntry(keymap, code, level, group) == keysym) {
                        place = {static_cast<KeyCode>(code), group, level_modifiers(code, group, level)};
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // Lends a spare key to a symbol the layout lacks.
    bool lend(unsigned long keysym)
    {
        if (!lent_keys->lend(keymap, keysym))
            return false;
        reload();
        return true;
    }

    void give_back()
    {
        if (lent_keys->give_back())
            reload();
    }

    // Keys that hold a modifier now, as the desktop sees them.
    std::vector<KeyCode> held_keys(unsigned mask) const
    {
        std::vector<KeyCode> held;
        char keys[32] = {};
        XQueryKeymap(connection, keys);
        XModifierKeymap *modifiers = XGetModifierMapping(connection);
        for (int bit = 0; bit < 8; ++bit) {
            if (!(mask & (1u << bit)))
                continue;
            for (int i = 0; i < modifiers->max_keypermod; ++i) {
                const KeyCode code = modifiers->modifiermap[bit * modifiers->max_keypermod + i];
                if (code && (keys[code / 8] & (1 << (code % 8))))
                    held.push_back(code);
            }
        }
        XFreeModifiermap(modifiers);
        return held;
    }

    KeyCode modifier_key(unsigned mask) const
    {
        XModifierKeymap *modifiers = XGetModifierMapping(connection);
        KeyCode found = 0;
        for (int bit = 0; bit < 8 && !found; ++bit) {
            if (mask & (1u << bit))
                found = modifiers->modifiermap[bit * modifiers->max_keypermod];
        }
        XFreeModifiermap(modifiers);
        return found;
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
    display->lent_keys = std::make_unique<LentKeys>(display->connection);
    display->reload();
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

InputInjector::Outcome InputInjector::key(const std::string &client, unsigned long keysym, bool down)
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
    XkbStateRec state{};
    XkbGetState(connection, XkbUseCoreKbd, &state);
    Place place;
    if (!display->find(keysym, state.group, place)) {
        if (held.empty())
            keys_down.erase(client);
        return display->lend(keysym) ? Outcome::Settling : Outcome::Done;
    }
    // the level's modifiers as the symbol needs them: Shift and the third
    // level's key pressed for it, or those the partner holds let go of
    const unsigned relevant = ShiftMask | Mod5Mask;
    const unsigned wanted = place.modifiers & relevant, now = state.mods & relevant;
    std::vector<KeyCode> pressed_for, released_for;
    if (const unsigned add = wanted & ~now) {
        for (unsigned bit : {unsigned(ShiftMask), unsigned(Mod5Mask)}) {
            if ((add & bit) && display->modifier_key(bit))
                pressed_for.push_back(display->modifier_key(bit));
        }
    }
    if (const unsigned drop = now & ~wanted)
        released_for = display->held_keys(drop);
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
    held[keysym] = place.code;
    display->lent_keys->record_if_due();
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
