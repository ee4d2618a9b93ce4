// Who of the server's clients may act on the desktop now: the one record that the front door writes and the desktop's input thread reads for every event it puts on the desktop.
#include "hands.h"

#include <algorithm>
#include <cstdio>
#include <vector>

void Hands::on_revoked(Revoked callback)
{
    std::lock_guard<std::mutex> held(lock);
    revoked = std::move(callback);
}

void Hands::mirror_to(Mirror callback)
{
    std::lock_guard<std::mutex> held(lock);
    mirror = std::move(callback);
}

void Hands::on_change(Changed callback)
{
    std::lock_guard<std::mutex> held(lock);
    changed = std::move(callback);
}

void Hands::bind(const std::string &client, pid_t handler)
{
    Mirror mirrored;
    {
        std::lock_guard<std::mutex> held(lock);
        if (handler <= 0)
            return;
        handlers[client] = handler;
        if (!acting.count(client))
            return;
        mirrored = mirror;
    }
    if (mirrored)
        mirrored(handler, true);
}

void Hands::forget(const std::string &client)
{
    set(client, false);
    Changed tell;
    {
        std::lock_guard<std::mutex> held(lock);
        handlers.erase(client);
        if (known.erase(client))
            tell = changed;
    }
    if (tell)
        tell();
}

void Hands::set(const std::string &client, bool may_act)
{
    Revoked tell;
    Mirror mirrored;
    Changed told;
    pid_t handler = 0;
    {
        std::lock_guard<std::mutex> held(lock);
        const bool newly_known = known.insert(client).second;
        const bool switched = may_act ? acting.insert(client).second : acting.erase(client) != 0;
        const auto bound = handlers.find(client);
        handler = bound == handlers.end() ? 0 : bound->second;
        if (switched || newly_known)
            told = changed;
        if (switched || may_act)
            mirrored = mirror;
        if (switched && !may_act)
            tell = revoked;
    }
    // the proxy first: it is where the partner's next bytes enter
    if (mirrored && handler > 0)
        mirrored(handler, may_act);
    if (tell)
        tell();
    if (told)
        told();
}

void Hands::clear()
{
    Revoked tell;
    Mirror mirrored;
    Changed told;
    std::vector<pid_t> revoked_handlers;
    {
        std::lock_guard<std::mutex> held(lock);
        if (!known.empty())
            told = changed;
        known.clear();
        for (const std::string &client : acting) {
            const auto bound = handlers.find(client);
            if (bound != handlers.end())
                revoked_handlers.push_back(bound->second);
        }
        if (!acting.empty()) {
            tell = revoked;
            mirrored = mirror;
        }
        acting.clear();
        handlers.clear();
    }
    for (pid_t handler : revoked_handlers) {
        if (mirrored)
            mirrored(handler, false);
    }
    if (tell)
        tell();
    if (told)
        told();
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

bool Hands::anyone_watching() const
{
    std::lock_guard<std::mutex> held(lock);
    return std::any_of(known.begin(), known.end(), [&](const std::string &client) { return !acting.count(client); });
}
