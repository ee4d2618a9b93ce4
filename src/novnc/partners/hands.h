// Who of the server's clients may act on the desktop now: the one record that the front door writes and the desktop's input thread reads for every event it puts on the desktop.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

class Hands {
public:
    // Runs after a change that took the right to act from someone, on the
    // thread that made it; whoever holds keys for them lets go.
    using Revoked = std::function<void()>;

    Hands() = default;
    Hands(const Hands &) = delete;
    Hands &operator=(const Hands &) = delete;

    void on_revoked(Revoked callback);
    // `client` is x11vnc's id ("0x1"); a client not named may not act.
    void set(const std::string &client, bool may_act);
    // No one may act any more (the server that numbered them is gone).
    void clear();
    bool may_act(const std::string &client) const;
    // As the server's input stream numbers a client: its id in decimal.
    bool may_act(long client) const;
    bool anyone_may_act() const;

private:
    mutable std::mutex lock;
    std::set<std::string> acting;
    Revoked revoked;
};
