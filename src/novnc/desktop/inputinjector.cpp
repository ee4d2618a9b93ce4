// The partners' keys and pointer put on the desktop through XTEST: each key pressed where the desktop's layout has it, in whichever group, and everything a partner holds let go of when asked.
#include "inputinjector.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// Where a symbol is on the keyboard.
struct Place {
    KeyCode code = 0;
    int group = 0;
    unsigned modifiers = 0; // what its level needs
};

// The root window's record of the keys runs have lent: (pid, keycode,
// keysym) for each, so that a run killed before its end has its keys given
// back by the next one.
const char *const LENT_PROPERTY = "_VESKOR_SHARE_LENT_KEYS";
constexpr size_t SPARE_KEYS = 16;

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

bool process_alive(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

struct InputInjector::Display {
    ::Display *connection = nullptr;
    XkbDescPtr keymap = nullptr;
    Atom lent_property = None;
    // keys without symbols of the layout's own, lent to symbols it lacks
    std::vector<KeyCode> spare;
    // the symbol each spare key is lent to now
    std::map<KeyCode, KeySym> lent;
    size_t next_spare = 0;
    bool record_due = false;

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

    // The root window's record as triples; empty when there is none.
    std::vector<long> lent_record() const
    {
        std::vector<long> record;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(connection, DefaultRootWindow(connection), lent_property, 0, 3 * 1024, False,
                               XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
            data && format == 32) {
            const long *values = reinterpret_cast<const long *>(data);
            record.assign(values, values + items - items % 3);
        }
        if (data)
            XFree(data);
        return record;
    }

    void write_record(const std::vector<long> &record)
    {
        if (record.empty()) {
            XDeleteProperty(connection, DefaultRootWindow(connection), lent_property);
            return;
        }
        XChangeProperty(connection, DefaultRootWindow(connection), lent_property, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(record.data()), static_cast<int>(record.size()));
    }

    // Unbinds `code` if it still has only `keysym`, as a run left it.
    void unbind_if_ours(KeyCode code, KeySym keysym)
    {
        int per_code = 0;
        KeySym *symbols = XGetKeyboardMapping(connection, code, 1, &per_code);
        // the X server fills in the other case of a letter itself
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(keysym, &lower, &upper);
        bool ours = symbols && per_code > 0 && symbols[0] == keysym;
        for (int i = 1; ours && i < per_code; ++i)
            ours = symbols[i] == NoSymbol || symbols[i] == keysym || symbols[i] == lower || symbols[i] == upper;
        if (symbols)
            XFree(symbols);
        if (!ours)
            return;
        KeySym nothing = NoSymbol;
        XChangeKeyboardMapping(connection, code, 1, &nothing, 1);
    }

    // Keys lent by runs that are gone (killed before their end) go back.
    void give_back_dead_runs()
    {
        const std::vector<long> record = lent_record();
        std::vector<long> kept;
        for (size_t i = 0; i + 2 < record.size(); i += 3) {
            if (process_alive(record[i])) {
                kept.insert(kept.end(), record.begin() + i, record.begin() + i + 3);
                continue;
            }
            unbind_if_ours(static_cast<KeyCode>(record[i + 1]), static_cast<KeySym>(record[i + 2]));
        }
        if (kept.size() != record.size())
            write_record(kept);
    }

    // Rewrites this run's part of the record from `lent`.
    void record_lent()
    {
        const long own = ::getpid();
        std::vector<long> record = lent_record(), kept;
        for (size_t i = 0; i + 2 < record.size(); i += 3) {
            if (record[i] != own)
                kept.insert(kept.end(), record.begin() + i, record.begin() + i + 3);
        }
        for (const auto &entry : lent)
            kept.insert(kept.end(), {own, static_cast<long>(entry.first), static_cast<long>(entry.second)});
        write_record(kept);
    }

    // Binds a key with no symbol to `keysym` (both cases); the least
    // recently lent is reused. False when the keyboard has none spare.
    bool lend(unsigned long keysym)
    {
        if (spare.empty()) {
            for (int code = keymap->max_key_code; code >= keymap->min_key_code && spare.size() < SPARE_KEYS; --code) {
                if (XkbKeyNumGroups(keymap, code) == 0)
                    spare.push_back(static_cast<KeyCode>(code));
            }
        }
        if (spare.empty())
            return false;
        const KeyCode code = spare[next_spare++ % spare.size()];
        // the one symbol, whatever the modifiers: a capital is lent as such
        KeySym symbol = keysym;
        XChangeKeyboardMapping(connection, code, 1, &symbol, 1);
        lent[code] = symbol;
        // recorded once the key is pressed: nothing else reaches the
        // desktop between the new binding and the key
        record_due = true;
        XSync(connection, False);
        reload();
        return true;
    }

    void give_back()
    {
        for (const auto &entry : lent)
            unbind_if_ours(entry.first, entry.second);
        if (lent.empty())
            return;
        lent.clear();
        record_lent();
        XSync(connection, False);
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
    display->lent_property = XInternAtom(display->connection, LENT_PROPERTY, False);
    display->give_back_dead_runs();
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
    if (display->record_due) {
        display->record_lent();
        display->record_due = false;
    }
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
