// The desktop's keyboard as XKB describes it, read on the injector's own connection: where a symbol is, what a key does at a level, which keys carry nothing, and which hold a modifier.
#include "keyboardmap.h"

#include "keyrules.h"

#include <X11/Xutil.h>

#include <algorithm>

KeyboardMap::KeyboardMap(::Display *display) : connection(display)
{
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    // XKB gives its events a single event code, kept in xkb_event; the loops that discard events
    // and follow_changes() look for that code.
    XkbQueryExtension(connection, &opcode, &xkb_event, &error, &major, &minor);
    // Selected before the first reading, so a change made right after it still leaves an event for
    // follow_changes().
    const unsigned long changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(connection, XkbUseCoreKbd, changes, changes);
    reload();
}

// The connection is only borrowed: InputInjector::Display frees this map before closing it.
KeyboardMap::~KeyboardMap()
{
    if (keymap)
        XkbFreeKeyboard(keymap, 0, True);
}

void KeyboardMap::reload()
{
    // what the server told of changes until now is in this reading
    XSync(connection, False);
    XEvent event;
    // Events are discarded before the map is fetched, not after: a change that slips in between
    // keeps its event and costs at most one more reading.
    while (XCheckTypedEvent(connection, xkb_event, &event)) {
    }
    if (keymap)
        XkbFreeKeyboard(keymap, 0, True);
    // The actions are fetched for harmful(). If the request fails keymap is null, and then find()
    // finds nothing and unbound() is empty.
    keymap = XkbGetMap(connection, XkbAllClientInfoMask | XkbKeyActionsMask, XkbUseCoreKbd);
}

void KeyboardMap::reload_keys(KeyCode first, KeyCode last)
{
    if (!keymap || first > last) {
        reload();
        return;
    }
    // Waits until the notices of bind()'s own change have arrived, so that they are discarded
    // here; left queued, follow_changes() would take them for someone else's change.
    XSync(connection, False);
    XEvent event;
    while (XCheckTypedEvent(connection, xkb_event, &event)) {
    }
    // the keys' symbols, types and actions; the types all (a key may take
    // one the server made for it)
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask | XkbKeyActionsMask | XkbKeyTypesMask;
    changes.first_type = 0;
    changes.num_types = keymap->map->num_types;
    changes.first_key_sym = changes.first_key_act = first;
    // Both ends count: keys 200 to 203 are 4 keys.
    changes.num_key_syms = changes.num_key_acts = static_cast<unsigned char>(last - first + 1);
    if (XkbGetMapChanges(connection, keymap, &changes) != Success)
        reload();
}

// Edits the local copy, sends the whole span in one request, then reads back what the server made
// of it. Keys lying between the first and last code are sent too, with the symbols the copy holds.
void KeyboardMap::bind(const std::vector<std::pair<KeyCode, KeySym>> &keys)
{
    if (keys.empty())
        return;
    KeyCode first = 255, last = 0;
    bool described = keymap && keymap->map;
    for (const auto &[code, keysym] : keys) {
        first = std::min(first, code);
        last = std::max(last, code);
        KeySym lower = NoSymbol, upper = NoSymbol;
        // A letter takes both its cases whichever was asked for: for "A" the key gets "a" at level
        // 0 and "A" at level 1, and find() then asks for Shift. "5" has no case and gets one
        // level.
        XConvertCase(keysym, &lower, &upper);
        const bool cased = lower != upper;
        const int width = cased ? 2 : 1;
        KeySym *symbols = described ? XkbResizeKeySyms(keymap, code, width) : nullptr;
        if (!symbols) {
            // One failure sends the whole batch the core way; the loop still runs on so that first
            // and last span every key.
            described = false;
            continue;
        }
        symbols[0] = cased ? lower : keysym;
        if (cased)
            symbols[1] = upper;
        XkbSymMapPtr key = &keymap->map->key_sym_map[code];
        key->kt_index[0] = cased ? XkbAlphabeticIndex : XkbOneLevelIndex;
        // One group, wrapped into range: the key gives its symbol whichever group is active.
        key->group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
        key->width = static_cast<unsigned char>(width);
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = first;
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    if (!described || !XkbChangeMap(connection, keymap, &changes)) {
        // the core protocol's way, a request a key
        for (const auto &[code, keysym] : keys) {
            KeySym symbol = keysym;
            XChangeKeyboardMapping(connection, code, 1, &symbol, 1);
        }
    }
    // Needed after either way: the core requests leave the local copy untouched, and key() calls
    // find() straight after binding.
    reload_keys(first, last);
}

bool KeyboardMap::follow_changes()
{
    XEvent event;
    if (XPending(connection) == 0 || !XCheckTypedEvent(connection, xkb_event, &event))
        return false;
    // One event is enough, since the reading covers and discards the others queued.
    reload();
    return true;
}

unsigned KeyboardMap::level_modifiers(KeyCode code, int group, int level) const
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

int KeyboardMap::level_of(KeyCode code, int group, unsigned modifiers) const
{
    const XkbKeyTypePtr type = XkbKeyKeyType(keymap, code, group);
    // Modifiers the key's type does not use are ignored: Control held with a plain letter leaves
    // it at its base level.
    const unsigned relevant = modifiers & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
        if (type->map[i].active && type->map[i].mods.mask == relevant)
            return type->map[i].level;
    }
    return 0;
}

// The active group is tried first, then the others in a circle: from group 1 the order is 1, 2, 3,
// 0. This spares a group switch where possible. `place` is written only on success.
bool KeyboardMap::find(unsigned long keysym, int active, KeyPlace &place) const
{
    if (!keymap)
        return false;
    for (int step = 0; step < XkbNumKbdGroups; ++step) {
        const int group = (active + step) % XkbNumKbdGroups;
        for (int code = keymap->min_key_code; code <= keymap->max_key_code; ++code) {
            if (group >= XkbKeyNumGroups(keymap, code))
                continue;
            const int width = XkbKeyGroupWidth(keymap, code, group);
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(keymap, code, level, group) == keysym) {
                    place = {static_cast<KeyCode>(code), group, level_modifiers(static_cast<KeyCode>(code), group, level)};
                    return true;
                }
            }
        }
    }
    return false;
}

bool KeyboardMap::harmful(KeyCode code, int group, unsigned modifiers) const
{
    // Actions live in the server part of the description; the group must be one the key has, as
    // find() returns it.
    if (!keymap || !keymap->server || group >= XkbKeyNumGroups(keymap, code))
        return false;
    const int level = level_of(code, group, modifiers);
    // the symbol there too: the server's interpretation of it may come later
    if (KeyRules::controls_the_server(XkbKeySymEntry(keymap, code, level, group)))
        return true;
    if (!XkbKeyHasActions(keymap, code))
        return false;
    return KeyRules::harmful(*XkbKeyActionEntry(keymap, code, level, group));
}

std::vector<KeyCode> KeyboardMap::unbound() const
{
    std::vector<KeyCode> codes;
    // Counts down, so the highest codes come first in the list.
    for (int code = keymap ? keymap->max_key_code : 0; keymap && code >= keymap->min_key_code; --code) {
        if (XkbKeyNumGroups(keymap, code) == 0)
            codes.push_back(static_cast<KeyCode>(code));
    }
    return codes;
}

std::vector<KeyCode> KeyboardMap::held_keys(unsigned mask) const
{
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(connection, keys);
    XModifierKeymap *modifiers = XGetModifierMapping(connection);
    for (int bit = 0; bit < 8; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        for (int i = 0; i < modifiers->max_keypermod; ++i) {
            // The modifier map has eight rows of max_keypermod codes, one row a modifier, with 0
            // for an empty slot.
            const KeyCode code = modifiers->modifiermap[bit * modifiers->max_keypermod + i];
            // One bit a key: code 50 is bit 2 of byte 6.
            if (code && (keys[code / 8] & (1 << (code % 8))))
                held.push_back(code);
        }
    }
    XFreeModifiermap(modifiers);
    return held;
}

// Takes the first slot of the lowest modifier in the mask that has one; 0 means no key, and key()
// then presses none.
KeyCode KeyboardMap::modifier_key(unsigned mask) const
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
