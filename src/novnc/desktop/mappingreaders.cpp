// Whether the application that takes the partner's keys will read a key bound anew now: one that reads the keyboard only at its first key asks to be told of changes a moment after it has read it, and misses a binding made in that moment.
#include "mappingreaders.h"

#include <X11/extensions/XRes.h>

MappingReaders::MappingReaders(::Display *display) : connection(display)
{
    int event = 0, error = 0;
    if (!XResQueryExtension(connection, &event, &error))
        return;
    // every client's ids share one mask: the bits outside it name the client
    int count = 0;
    XResClient *clients = nullptr;
    if (XResQueryClients(connection, &count, &clients) && count > 0)
        id_mask = clients[0].resource_mask;
    if (clients)
        XFree(clients);
    usable = id_mask != 0;
    told_type = XInternAtom(connection, "XkbClient", False);
}

XID MappingReaders::focused_client(Window &focus) const
{
    int revert = 0;
    focus = None;
    XGetInputFocus(connection, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return 0;
    return focus & ~id_mask;
}

bool MappingReaders::told_of_changes(Window focus) const
{
    int count = 0;
    XResType *types = nullptr;
    if (!XResQueryClientResources(connection, focus, &count, &types))
        return true;
    bool told = false;
    for (int i = 0; i < count && !told; ++i)
        told = types[i].resource_type == told_type && types[i].count > 0;
    if (types)
        XFree(types);
    return told;
}

bool MappingReaders::may_bind(Clock::time_point now, Clock::time_point &again)
{
    if (!usable)
        return true;
    Window focus = None;
    const auto reader = readers.find(focused_client(focus));
    // one that had no key from here reads the map with its first, as it is then
    if (reader == readers.end() || reader->second.settled)
        return true;
    if (told_of_changes(focus) || now - reader->second.first_key >= FIRST_READ_LIMIT) {
        reader->second.settled = true;
        return true;
    }
    again = now + LOOK_EVERY;
    return false;
}

void MappingReaders::pressed(Clock::time_point now)
{
    if (!usable)
        return;
    Window focus = None;
    if (const XID client = focused_client(focus))
        readers.emplace(client, Reader{now, false});
}
