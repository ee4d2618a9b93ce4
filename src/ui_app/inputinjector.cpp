// The partner's keys and pointer put on the desktop: each key pressed where the desktop's layout has it, in whichever group, so that what the partner's keyboard produces is what arrives.
#include "inputinjector.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <unistd.h>

// Xlib last: its macros (None, KeyPress, Bool, …) would clash with Qt's names
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// How long a newly bound key is left to the desktop's applications first.
constexpr useconds_t LEND_SETTLE_US = 100000;

// Where a symbol is on the keyboard.
struct Place {
    KeyCode code = 0;
    int group = 0;
    unsigned modifiers = 0; // what its level needs
};

} // namespace

struct InputInjector::Display {
    ::Display *connection = nullptr;
    XkbDescPtr keymap = nullptr;
    // keys pressed for the partner, by symbol: a release lets go of the same
    std::map<unsigned long, KeyCode> down;
    // keys without symbols of the layout's own, lent to symbols it lacks
    std::vector<KeyCode> lent;
    size_t next_lent = 0;

    ~Display()
    {
        if (!connection)
            return;
        // the lent keys go back to having no symbol
        for (KeyCode code : lent) {
            KeySym nothing = NoSymbol;
            XChangeKeyboardMapping(connection, code, 1, &nothing, 1);
        }
        if (keymap)
            XkbFreeKeyboard(keymap, 0, True);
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

    // A key with no symbol, given `keysym` (both cases) for as long as it
    // is needed; the least recently lent is reused.
    bool lend(unsigned long keysym, Place &place)
    {
        if (lent.empty()) {
            for (int code = keymap->max_key_code; code >= keymap->min_key_code && lent.size() < 16; --code) {
                if (XkbKeyNumGroups(keymap, code) == 0)
                    lent.push_back(static_cast<KeyCode>(code));
            }
        }
        if (lent.empty())
            return false;
        const KeyCode code = lent[next_lent++ % lent.size()];
        // the one symbol, whatever the modifiers: a capital is lent as such
        KeySym symbol = keysym;
        XChangeKeyboardMapping(connection, code, 1, &symbol, 1);
        XSync(connection, False);
        // applications read the new binding when they are told of it, some
        // only a moment later: a key pressed at once could reach them as none
        ::usleep(LEND_SETTLE_US);
        reload();
        return find(keysym, 0, place);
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

InputInjector::InputInjector(int input_fd, MayAct may, QObject *parent)
    : QObject(parent), display(std::make_unique<Display>()), fd(input_fd), may_act(std::move(may))
{
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    display->connection = XkbOpenDisplay(nullptr, &event, &error, &xkb_major, &xkb_minor, nullptr);
    if (!display->connection || !XTestQueryExtension(display->connection, &event, &error, &major, &minor) ||
        !XkbQueryExtension(display->connection, &opcode, &event, &error, &xkb_major, &xkb_minor)) {
        display.reset();
        return;
    }
    display->reload();
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &InputInjector::readable);
}

InputInjector::~InputInjector() = default;

void InputInjector::readable()
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        handle_line(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    if (display)
        XFlush(display->connection);
}

void InputInjector::handle_line(const std::string &line)
{
    // "Keysym CLIENT DOWN KEYSYM NAME HINT", "Pointer CLIENT X Y MASK HINT";
    // a negative client is one the server holds to watching only
    std::istringstream words(line);
    std::string kind;
    long client = 0;
    if (!display || !(words >> kind >> client) || client < 0 || !may_act(client))
        return;
    if (kind == "Keysym") {
        int down = 0;
        unsigned long keysym = 0;
        if (words >> down >> keysym)
            key(keysym, down != 0);
    } else if (kind == "Pointer") {
        int x = 0, y = 0, mask = 0;
        if (words >> x >> y >> mask)
            pointer(x, y, mask);
    }
}

void InputInjector::key(unsigned long keysym, bool down)
{
    ::Display *connection = display->connection;
    if (!down) {
        const auto pressed = display->down.find(keysym);
        if (pressed != display->down.end()) {
            XTestFakeKeyEvent(connection, pressed->second, False, CurrentTime);
            display->down.erase(pressed);
        }
        return;
    }
    XkbStateRec state{};
    XkbGetState(connection, XkbUseCoreKbd, &state);
    Place place;
    if (!display->find(keysym, state.group, place) && !display->lend(keysym, place))
        return;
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
    display->down[keysym] = place.code;
    if (other_group) {
        XSync(connection, False);
        XkbLockGroup(connection, XkbUseCoreKbd, static_cast<unsigned>(state.locked_group));
    }
    for (KeyCode code : pressed_for)
        XTestFakeKeyEvent(connection, code, False, CurrentTime);
    for (KeyCode code : released_for)
        XTestFakeKeyEvent(connection, code, True, CurrentTime);
}

void InputInjector::pointer(int x, int y, int mask)
{
    ::Display *connection = display->connection;
    XTestFakeMotionEvent(connection, -1, x, y, CurrentTime);
    for (int button = 0; button < 8; ++button) {
        const int bit = 1 << button;
        if ((mask & bit) != (buttons & bit))
            XTestFakeButtonEvent(connection, static_cast<unsigned>(button + 1), (mask & bit) ? True : False, CurrentTime);
    }
    buttons = mask;
}
