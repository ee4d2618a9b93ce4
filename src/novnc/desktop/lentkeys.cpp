// Spare keys lent to the symbols the desktop's layout lacks, and the root window's record of them, so that keys a run left lent are given back by the next one.
#include "lentkeys.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The root window's record of the keys runs have lent: (pid, keycode,
// keysym) for each, so that a run killed before its end has its keys given
// back by the next one.
const char *const LENT_PROPERTY = "_VESKOR_SHARE_LENT_KEYS";
constexpr size_t SPARE_KEYS = 16;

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
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), property, 0, 3 * 1024, False, XA_CARDINAL, &type,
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

// Unbinds `code` if it still has only `keysym`, as a run left it.
void LentKeys::unbind_if_ours(KeyCode code, KeySym keysym)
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

// Rewrites this run's part of the record from `lent`.
void LentKeys::record_own()
{
    const long own = ::getpid();
    std::vector<long> kept;
    const std::vector<long> triples = record();
    for (size_t i = 0; i + 2 < triples.size(); i += 3) {
        if (triples[i] != own)
            kept.insert(kept.end(), triples.begin() + i, triples.begin() + i + 3);
    }
    for (const auto &entry : lent)
        kept.insert(kept.end(), {own, static_cast<long>(entry.first), static_cast<long>(entry.second)});
    write_record(kept);
}

bool LentKeys::lend(XkbDescPtr keymap, unsigned long keysym)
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
    record_due = true;
    XSync(connection, False);
    return true;
}

void LentKeys::record_if_due()
{
    if (!record_due)
        return;
    record_own();
    record_due = false;
}

bool LentKeys::give_back()
{
    for (const auto &entry : lent)
        unbind_if_ours(entry.first, entry.second);
    if (lent.empty())
        return false;
    lent.clear();
    record_own();
    XSync(connection, False);
    return true;
}
