// Who of the server's clients may act on the desktop now: the one record that the front door writes and the desktop's input thread reads for every event it puts on the desktop.
#pragma once

#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>

class Hands {
public:
    // Runs after a change that took the right to act from someone, on the
    // thread that made it; whoever holds keys for them lets go.
    using Revoked = std::function<void()>;
    // Runs with every change, on the thread that made it, before the change
    // returns: `handler` (the proxy's process carrying the client's bytes)
    // passes on that client's input from now on, or no longer.
    using Mirror = std::function<void(pid_t handler, bool may_act)>;
    // Runs after every change, on the thread that made it.
    using Changed = std::function<void()>;

    Hands() = default;
    Hands(const Hands &) = delete;
    Hands &operator=(const Hands &) = delete;

    void on_revoked(Revoked callback);
    void mirror_to(Mirror callback);
    void on_change(Changed callback);
    // The proxy's process that carries `client`'s bytes; a client without
    // one may act only as far as the desktop's side is concerned.
    void bind(const std::string &client, pid_t handler);
    // The client is gone: no longer acting, its handler forgotten.
    void forget(const std::string &client);
    // `client` is x11vnc's id ("0x1"); a client not named may not act.
    void set(const std::string &client, bool may_act);
    // No one may act any more (the server that numbered them is gone):
    // their handlers are forgotten too.
    void clear();
    bool may_act(const std::string &client) const;
    // As the server's input stream numbers a client: its id in decimal.
    bool may_act(long client) const;
    bool anyone_may_act() const;
    // Whether a client the front door let in, or is letting in, may only
    // watch (until it is forgotten).
    bool anyone_watching() const;

private:
    mutable std::mutex lock;
    std::set<std::string> acting;
    // every client set since it was let in, acting or not
    std::set<std::string> known;
    std::map<std::string, pid_t> handlers;
    Revoked revoked;
    Mirror mirror;
    Changed changed;
};
