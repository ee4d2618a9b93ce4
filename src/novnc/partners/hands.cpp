// Who of the server's clients may act on the desktop now: the one record that the front door writes and the desktop's input thread reads for every event it puts on the desktop.
#include "hands.h"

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
    std::lock_guard<std::mutex> held(lock);
    handlers.erase(client);
}

void Hands::set(const std::string &client, bool may_act)
{
    Revoked tell;
    Mirror mirrored;
    pid_t handler = 0;
    {
        std::lock_guard<std::mutex> held(lock);
        const bool changed = may_act ? acting.insert(client).second : acting.erase(client) != 0;
        const auto bound = handlers.find(client);
        handler = bound == handlers.end() ? 0 : bound->second;
        mirrored = mirror;
        if (!changed && !may_act)
            return;
        if (!may_act)
            tell = revoked;
    }
    // the proxy first: it is where the partner's next bytes enter
    if (mirrored && handler > 0)
        mirrored(handler, may_act);
    if (tell)
        tell();
}

void Hands::clear()
{
    Revoked tell;
    Mirror mirrored;
    std::vector<pid_t> revoked_handlers;
    {
        std::lock_guard<std::mutex> held(lock);
        if (acting.empty()) {
            handlers.clear();
            return;
        }
        for (const std::string &client : acting) {
            const auto bound = handlers.find(client);
            if (bound != handlers.end())
                revoked_handlers.push_back(bound->second);
        }
        acting.clear();
        handlers.clear();
        tell = revoked;
        mirrored = mirror;
    }
    for (pid_t handler : revoked_handlers) {
        if (mirrored)
            mirrored(handler, false);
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
