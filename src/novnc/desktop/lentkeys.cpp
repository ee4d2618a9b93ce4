// Spare keys lent to the symbols the desktop's layout lacks, and the root window's record of them, so that keys a run left lent are given back by the next one.
#include "lentkeys.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The root window's record of the keys runs have lent: (pid, keycode,
// keysym) for each, so that a run killed before its end has its keys given
// back by the next one.
const char *const LENT_PROPERTY = "_VESKOR_SHARE_LENT_KEYS";

bool process_alive(long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

LentKeys::LentKeys(::Display *connection)
    : connection(connection), property(XInternAtom(connection, LENT_PROPERTY, False))
{
    give_back_dead_runs();
}

// The root window's record as triples; empty when there is none.
std::vector<long> LentKeys::record() const
{
    std::vector<long> triples;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), property, 0, 3 * 4096, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 32) {
        const long *values = reinterpret_cast<const long *>(data);
        triples.assign(values, values + items - items % 3);
    }
    if (data)
        XFree(data);
    return triples;
}

void LentKeys::write_record(const std::vector<long> &triples)
{
    if (triples.empty()) {
        XDeleteProperty(connection, DefaultRootWindow(connection), property);
        return;
    }
    XChangeProperty(connection, DefaultRootWindow(connection), property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(triples.data()), static_cast<int>(triples.size()));
}

// Whether `code` still carries only `keysym`, as it was lent.
bool LentKeys::carries(KeyCode code, KeySym keysym) const
{
    int per_code = 0;
    KeySym *symbols = XGetKeyboardMapping(connection, code, 1, &per_code);
    // the X server fills in the other case of a letter itself
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(keysym, &lower, &upper);
    bool ours = symbols && per_code > 0 && (symbols[0] == keysym || symbols[0] == lower);
    for (int i = 1; ours && i < per_code; ++i)
        ours = symbols[i] == NoSymbol || symbols[i] == keysym || symbols[i] == lower || symbols[i] == upper;
    if (symbols)
        XFree(symbols);
    return ours;
}

void LentKeys::unbind_if_ours(KeyCode code, KeySym keysym)
{
    if (!carries(code, keysym))
        return;
    KeySym nothing = NoSymbol;
    XChangeKeyboardMapping(connection, code, 1, &nothing, 1);
}

void LentKeys::refresh(const std::vector<KeyCode> &unbound)
{
    // a key someone else bound since is theirs now
    for (auto entry = lent.begin(); entry != lent.end();) {
        if (carries(entry->first, entry->second)) {
            ++entry;
            continue;
        }
        last_pressed.erase(entry->first);
        entry = lent.erase(entry);
    }
    spare = unbound;
    for (const auto &entry : lent) {
        if (std::find(spare.begin(), spare.end(), entry.first) == spare.end())
            spare.push_back(entry.first);
    }
    record_own();
}

void LentKeys::give_back_dead_runs()
{
    const std::vector<long> triples = record();
    std::vector<long> kept;
    for (size_t i = 0; i + 2 < triples.size(); i += 3) {
        if (process_alive(triples[i])) {
            kept.insert(kept.end(), triples.begin() + i, triples.begin() + i + 3);
            continue;
        }
        unbind_if_ours(static_cast<KeyCode>(triples[i + 1]), static_cast<KeySym>(triples[i + 2]));
    }
    if (kept.size() != triples.size())
        write_record(kept);
}

// Rewrites this run's part of the record.
void LentKeys::record_own(const std::vector<std::pair<KeyCode, KeySym>> &also)
{
    appended = 0;
    const long own = ::getpid();
    std::vector<long> kept;
    const std::vector<long> triples = record();
    for (size_t i = 0; i + 2 < triples.size(); i += 3) {
        if (triples[i] != own)
            kept.insert(kept.end(), triples.begin() + i, triples.begin() + i + 3);
    }
    for (const auto &entry : lent)
        kept.insert(kept.end(), {own, static_cast<long>(entry.first), static_cast<long>(entry.second)});
    for (const auto &entry : also)
        kept.insert(kept.end(), {own, static_cast<long>(entry.first), static_cast<long>(entry.second)});
    write_record(kept);
}

LentKeys::Outcome LentKeys::lend(unsigned long keysym, Clock::time_point now, std::set<KeyCode> &keep)
{
    if (spare.empty())
        return Outcome::Never;
    // a key never lent, else the one pressed longest ago
    const KeyCode *chosen = nullptr;
    for (const KeyCode &code : spare) {
        if (keep.count(code))
            continue;
        if (!lent.count(code)) {
            chosen = &code;
            break;
        }
        if (!chosen || last_pressed[code] < last_pressed[*chosen])
            chosen = &code;
    }
    if (!chosen || (lent.count(*chosen) && now - last_pressed[*chosen] < REBIND_AFTER))
        return Outcome::Later;
    const KeyCode code = *chosen;
    const auto previous = lent.find(code);
    std::vector<std::pair<KeyCode, KeySym>> until_bound;
    if (previous != lent.end())
        until_bound.emplace_back(code, previous->second);
    // the one symbol, whatever the modifiers: a capital is lent as such
    // (the server gives a letter's key both cases)
    KeySym symbol = keysym;
    lent[code] = symbol;
    last_pressed[code] = now;
    // the new triple added to the record (the key's earlier one stays until
    // the record is next written whole), without reading it back
    if (++appended > 4 * spare.size()) {
        record_own(until_bound);
    } else {
        const long triple[] = {static_cast<long>(::getpid()), static_cast<long>(code), static_cast<long>(symbol)};
        XChangeProperty(connection, DefaultRootWindow(connection), property, XA_CARDINAL, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char *>(triple), 3);
    }
    unbound_yet.emplace_back(code, symbol);
    keep.insert(code);
    return Outcome::Lent;
}

std::vector<std::pair<KeyCode, KeySym>> LentKeys::take_bindings()
{
    std::vector<std::pair<KeyCode, KeySym>> taken;
    taken.swap(unbound_yet);
    return taken;
}

LentKeys::Clock::time_point LentKeys::free_at(const std::set<KeyCode> &keep, size_t wanted) const
{
    std::vector<Clock::time_point> free;
    for (KeyCode code : spare) {
        if (keep.count(code))
            continue;
        const auto pressed = last_pressed.find(code);
        if (!lent.count(code) || pressed == last_pressed.end())
            return Clock::time_point::min();
        free.push_back(pressed->second + REBIND_AFTER);
    }
    if (free.empty())
        return Clock::time_point::max();
    std::sort(free.begin(), free.end());
    const Clock::time_point last_wanted = free[std::min(std::max<size_t>(wanted, 1), free.size()) - 1];
    return std::min(last_wanted, free.front() + GATHER);
}

void LentKeys::pressed(KeyCode code, Clock::time_point now)
{
    if (lent.count(code))
        last_pressed[code] = now;
}

KeySym LentKeys::lent_to(KeyCode code) const
{
    const auto found = lent.find(code);
    return found == lent.end() ? NoSymbol : found->second;
}

bool LentKeys::give_back()
{
    for (const auto &entry : lent)
        unbind_if_ours(entry.first, entry.second);
    if (lent.empty())
        return false;
    lent.clear();
    last_pressed.clear();
    record_own();
    XSync(connection, False);
    return true;
}
