// The front door's decisions, apart from any input or output: what happened to partners comes in (a connection seen, the server asking, a login, a client gone, the user's choice, the clock), and the actions that carry the decisions out go back.
#pragma once

#include "addressthrottle.h"
#include "attack.h"
#include "comeback.h"
#include "gatelist.h"
#include "guessbudget.h"
#include "hands.h"
#include "partner.h"
#include "partnerinput.h"
#include "passwordspacing.h"

#include <set>
#include <string>
#include <vector>

struct DoorAction {
    enum class Kind {
        Answer,           // the server's question about `client`: `yes` admits
        EndHandler,       // end the proxy's process `handler`
        RemoteDisconnect, // have the server end `client`
        SetInput,         // let `client` act (`yes`) or only watch
        WriteGate,        // the proxy's list of refused address groups becomes `gate`
        Tell,             // tell the user `news`
    };
    explicit DoorAction(Kind kind, std::string client = {}) : kind(kind), client(std::move(client)) {}
    // The action that tells the user `news`.
    static DoorAction tell(PartnerNews news)
    {
        DoorAction action(Kind::Tell, news.client);
        action.news = std::move(news);
        return action;
    }

    Kind kind;
    std::string client;
    bool yes = false;
    pid_t handler = 0;
    std::string gate;
    PartnerNews news;
};

class Doorkeeper {
public:
    // The server reports a client gone before the proxy's process for it
    // has said how the password was judged, or after: a client gone at the
    // password step waits this long for the verdict before it counts as
    // having made no guess (its place in the budget is kept meanwhile).
    static constexpr long long VERDICT_WAIT_MS = 2000;
    // "Отключить" ends the proxy's process; a client still there this much
    // later is ended by the server itself, and one still there after that
    // is told to the user.
    static constexpr long long DISCONNECT_CHECK_MS = 1000;

    // One of the proxy's connections, as the kernel's tables show it.
    struct SocketRow {
        unsigned long socket = 0;
        PeerAddress address;
        int retransmits = 0;
        pid_t handler = 0; // 0 when not found
        long long silent_ms = -1; // since data last came from the partner; -1 unknown
    };

    explicit Doorkeeper(PartnerInput input = PartnerInput::Control) : input(input) {}
    Doorkeeper(const Doorkeeper &) = delete;
    Doorkeeper &operator=(const Doorkeeper &) = delete;

    // The budget of guesses is kept with every run that shares `ledger`.
    void share_budget(GuessLedger ledger) { budget.share(std::move(ledger)); }
    // This machine's own addresses (PeerAddress::text()): a connection from
    // one of them is the machine itself, as one from loopback is.
    void set_local_addresses(std::vector<std::string> addresses);
    // Addresses (as people write them) the proxy's gate was asked about: a
    // connection's, however short-lived and whether the gate let it through
    // or not, so that every network is seen.
    std::vector<DoorAction> addresses_heard(const std::vector<std::string> &addresses, long long now_ms);
    // Every connection the proxy holds now; ends those beyond the limits.
    std::vector<DoorAction> sockets_read(const std::vector<SocketRow> &rows, long long now_ms);
    // The server asks whether its new client may reach the password step;
    // `handler` is the proxy's process it was traced to (0: untraced).
    std::vector<DoorAction> accepted(const std::string &client, pid_t handler, long long now_ms);
    std::vector<DoorAction> logged_in(const std::string &client, long long now_ms);
    // The proxy's processes `handlers` had their connection's first whole
    // request: such connections keep their places before those that never
    // finished one (requests sent slowly, to hold places).
    void requests_made(const std::vector<pid_t> &handlers);
    // The server's verdict on the password given over the connection that
    // the proxy's process `handler` serves, as that process saw it.
    std::vector<DoorAction> password_judged(pid_t handler, bool right, long long now_ms);
    std::vector<DoorAction> gone(const std::string &client, const std::string &state, long long now_ms);
    // The user's choice for a logged-in partner; nothing for another client.
    std::vector<DoorAction> chose(const std::string &client, PartnerChoice choice, long long now_ms);
    std::vector<DoorAction> tick(long long now_ms);
    // The server ended (it is started again with clients numbered afresh):
    // its partners are gone, each told once.
    std::vector<DoorAction> server_ended(long long now_ms);
    void password_changed(long long now_ms) { password.changed(now_ms); }

    // Whether the server's client may act on the desktop now: past the
    // password (input comes only after the login, sometimes before its
    // news) and allowed to act.
    bool may_act(const std::string &client) const { return acting.may_act(client); }
    // The same record, for the desktop's side to read for each event.
    const Hands &hands() const { return acting; }
    Hands &hands() { return acting; }
    const Partner *by_client(const std::string &client) const;
    // The first moment after `read_ms` (the last time the connections were
    // read) at which a connection's verdict changes with its age alone: a
    // young one's grace ends, or one reaches the login limit; -1 for none.
    long long next_judgement_after(long long read_ms) const;
    bool any_logged_in() const;
    // Milliseconds until tick() has work of its own; -1 for none.
    long long next_tick_in(long long now_ms) const;
    const std::vector<Partner> &table() const { return partners; }

private:
    Partner *find_client(const std::string &client);
    void partner_in(Partner &partner, long long now_ms, std::vector<DoorAction> &actions);
    void left_unlogged(const Partner &partner, const std::string &state, long long now_ms, std::vector<DoorAction> &actions);
    // A partner who left at the password step made no guess: its place and
    // its turn are given back.
    void no_guess(const Partner &partner, long long now_ms);
    void wrong_guess(const Partner &partner, long long now_ms, std::vector<DoorAction> &actions);
    void update_gate(long long now_ms, std::vector<DoorAction> &actions);
    // The budget for all but newcomers is spent: an attack from many
    // addresses, told once, and every login from now needs the user's yes.
    void budget_spent(long long now_ms, std::vector<DoorAction> &actions);
    void tell_guessing(long long now_ms, std::vector<DoorAction> &actions);
    // The networks with a connection at the password step: one guess at a
    // time for a newcomer.
    std::set<std::string> guessing_networks() const;
    // Whether the partner, about to reach the password step, may take a
    // place kept for newcomers.
    bool newcomer(const Partner &partner, long long now_ms) const;
    std::string group_of(const PeerAddress &address) const;
    std::string network_of(const PeerAddress &address) const;

    PartnerInput input;
    std::vector<Partner> partners;
    // who may act: kept here alone, read by the desktop's input thread
    Hands acting;
    // partners back after a dropped link
    Comeback comeback;
    AddressThrottle throttle;
    GuessBudget budget;
    // wrong passwords told by proxy processes no client was traced to, not
    // yet matched to an untraced client
    int unclaimed_failures = 0;
    // partners gone at the password step whose verdict has not come yet,
    // each until it is given up on
    struct AwaitingVerdict {
        Partner partner;
        long long until_ms;
    };
    std::vector<AwaitingVerdict> awaiting;
    // processes told to have had a request before their connection was read
    std::set<pid_t> requested_handlers;
    GateList gate;
    PasswordSpacing password;
    std::set<std::string> local_addresses;
    // the networks connections came from lately, and who is let through
    // while the budget is spent; the network the gate's list lets through
    Attack attack;
    std::string gate_exception;
    // the user was told of this attack
    bool many_told = false;
    // logins need the user's yes until they give it
    bool consent_due = false;
};
