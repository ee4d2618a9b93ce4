// Who of the server's clients may act on the desktop now: the one record that the front door writes and the desktop's input thread reads for every event it puts on the desktop.
#include "hands.h"

#include <cstdio>

void Hands::on_revoked(Revoked callback)
{
    std::lock_guard<std::mutex> held(lock);
    revoked = std::move(callback);
}

void Hands::set(const std::string &client, bool may_act)
{
    Revoked tell;
    {
        std::lock_guard<std::mutex> held(lock);
        if (may_act) {
            acting.insert(client);
            return;
        }
        if (acting.erase(client) == 0)
            return;
        tell = revoked;
    }
    if (tell)
        tell();
}

void Hands::clear()
{
    Revoked tell;
    {
        std::lock_guard<std::mutex> held(lock);
        if (acting.empty())
            return;
        acting.clear();
        tell = revoked;
    }
    if (tell)
        tell();
}

bool Hands::may_act(const std::string &client) const
{
    std::lock_guard<std::mutex> held(lock);
    return acting.count(client) != 0;
}

bool Hands::may_act(long client) const
{
    char id[24];
    std::snprintf(id, sizeof id, "0x%lx", client);
    return may_act(std::string(id));
}

bool Hands::anyone_may_act() const
{
    std::lock_guard<std::mutex> held(lock);
    return !acting.empty();
}
