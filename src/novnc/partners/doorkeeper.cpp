// The front door's decisions, apart from any input or output: what happened to partners comes in (a connection seen, the server asking, a login, a client gone, the user's choice, the clock), and the actions that carry the decisions out go back.
#include "doorkeeper.h"

#include "comeback.h"
#include "connectionpolicy.h"
#include "ending.h"

#include <algorithm>
#include <set>

namespace {

bool past_password(const std::string &state)
{
    return state == "INITIALISATION" || state == "NORMAL";
}

// A client whose connection could not be traced is counted as one address
// of its own, so that such clients are throttled together.
const char *const UNTRACED = "?";

} // namespace

const Partner *Doorkeeper::by_client(const std::string &client) const
{
    const auto found = std::find_if(partners.begin(), partners.end(), [&](const Partner &p) { return p.client == client; });
    return !client.empty() && found != partners.end() ? &*found : nullptr;
}

void Doorkeeper::set_local_addresses(std::vector<std::string> addresses)
{
    local_addresses = std::set<std::string>(addresses.begin(), addresses.end());
}

std::string Doorkeeper::group_of(const PeerAddress &address) const
{
    return local_addresses.count(address.text()) ? PeerAddress::LOOPBACK_GROUP : address.group();
}

std::string Doorkeeper::network_of(const PeerAddress &address) const
{
    return local_addresses.count(address.text()) ? PeerAddress::LOOPBACK_GROUP : address.network();
}

std::set<std::string> Doorkeeper::guessing_networks() const
{
    std::set<std::string> guessing;
    for (const Partner &p : partners) {
        if (p.stage == Partner::Stage::AtPassword)
            guessing.insert(p.network);
    }
    return guessing;
}

bool Doorkeeper::newcomer(const Partner &partner, long long now_ms) const
{
    return partner.network != UNTRACED && attack.newcomer(partner.network, now_ms, guessing_networks());
}

std::vector<DoorAction> Doorkeeper::addresses_heard(const std::vector<std::string> &addresses, long long now_ms)
{
    for (const std::string &text : addresses) {
        if (const auto address = PeerAddress::from_text(text)) {
            // the gate read the list as it stands: let through as the turn?
            const std::string network = network_of(*address);
            attack.asked(network, now_ms, network == gate_exception);
        }
    }
    // the newest network may be let through at once
    std::vector<DoorAction> actions;
    update_gate(now_ms, actions);
    return actions;
}

Partner *Doorkeeper::find_client(const std::string &client)
{
    return const_cast<Partner *>(by_client(client));
}

std::vector<DoorAction> Doorkeeper::sockets_read(const std::vector<SocketRow> &rows, long long now_ms)
{
    std::vector<DoorAction> actions;
    std::set<unsigned long> present;
    for (const SocketRow &row : rows) {
        present.insert(row.socket);
        auto found = std::find_if(partners.begin(), partners.end(), [&](const Partner &p) { return p.socket == row.socket; });
        if (found == partners.end()) {
            Partner partner;
            partner.socket = row.socket;
            partner.address = row.address;
            partner.group = group_of(row.address);
            partner.network = network_of(row.address);
            partner.first_seen_ms = now_ms;
            partners.push_back(partner);
            found = partners.end() - 1;
        }
        found->retransmits = row.retransmits;
        found->heard_ms = row.silent_ms >= 0 ? now_ms - row.silent_ms : -1;
        if (row.silent_ms >= Comeback::SILENT_MS)
            found->silent_seen_ms = now_ms;
        attack.seen(found->network, now_ms);
        if (found->handler == 0)
            found->handler = row.handler;
        if (found->handler > 0 && requested_handlers.erase(found->handler))
            found->requested = true;
    }
    // told of processes whose connection was gone before it was read
    requested_handlers.clear();
    // a connection gone from the tables is forgotten, unless the server
    // still has its client (its leaving is yet to be told)
    partners.erase(std::remove_if(partners.begin(), partners.end(),
                                  [&](const Partner &p) { return p.socket != 0 && !present.count(p.socket) && p.client.empty(); }),
                   partners.end());

    std::vector<ConnectionPolicy::Connection> judged;
    for (const Partner &p : partners) {
        if (p.socket == 0 || !present.count(p.socket) || p.ended)
            continue;
        judged.push_back({p.socket, p.group, p.first_seen_ms, p.stage == Partner::Stage::LoggedIn, p.retransmits,
                          p.stage == Partner::Stage::AtPassword, !throttle.would_admit(p.group, now_ms), p.requested});
    }
    for (const ConnectionPolicy::Verdict &verdict : ConnectionPolicy::judge(judged, now_ms)) {
        auto found = std::find_if(partners.begin(), partners.end(), [&](const Partner &p) { return p.socket == verdict.inode; });
        Ending::end_handler(*found, actions);
    }
    update_gate(now_ms, actions);
    return actions;
}

std::vector<DoorAction> Doorkeeper::accepted(const std::string &client, pid_t handler, long long now_ms)
{
    std::vector<DoorAction> actions;
    auto found = std::find_if(partners.begin(), partners.end(), [&](const Partner &p) { return handler > 0 && p.handler == handler; });
    if (found == partners.end()) {
        Partner untraced;
        untraced.group = untraced.network = UNTRACED;
        untraced.first_seen_ms = now_ms;
        partners.push_back(untraced);
        found = partners.end() - 1;
    }
    Partner &partner = *found;
    partner.client = client;
    acting.bind(client, partner.handler);
    // one whose connection the door has ended already is not let in
    const bool let_through = !partner.ended && !comeback.holds_back(partner, now_ms) &&
                             throttle.would_admit(partner.group, now_ms);
    // with everyone's places spent, only a newcomer's place is left
    const bool reserve = !budget.available(now_ms) && newcomer(partner, now_ms);
    const bool admit = let_through && budget.take(now_ms, newcomer(partner, now_ms));
    if (admit && reserve)
        attack.took_place(now_ms);
    if (admit) {
        throttle.admit(partner.group, now_ms);
        partner.stage = Partner::Stage::AtPassword;
        partner.admitted_ms = now_ms;
        partner.needs_consent = consent_due;
    }
    // the last place for everyone taken, or none left for this one
    if (!budget.available(now_ms))
        budget_spent(now_ms, actions);
    if (admit) // its input may come before the news of its login
        acting.set(client, input == PartnerInput::Control && !partner.needs_consent);
    DoorAction answer(DoorAction::Kind::Answer, client);
    answer.yes = admit;
    actions.push_back(answer);
    if (admit && partner.needs_consent && input == PartnerInput::Control)
        actions.push_back(DoorAction(DoorAction::Kind::SetInput, client)); // not acting before the user says yes
    update_gate(now_ms, actions);
    return actions;
}

void Doorkeeper::budget_spent(long long now_ms, std::vector<DoorAction> &actions)
{
    attack.begin(now_ms);
    // every login from now needs the user's yes, whenever its connection began
    consent_due = true;
    for (Partner &partner : partners) {
        if (partner.stage != Partner::Stage::AtPassword || partner.needs_consent)
            continue;
        partner.needs_consent = true;
        acting.set(partner.client, false);
        if (input == PartnerInput::Control)
            actions.push_back(DoorAction(DoorAction::Kind::SetInput, partner.client));
    }
    tell_guessing(now_ms, actions);
}

void Doorkeeper::tell_guessing(long long now_ms, std::vector<DoorAction> &actions)
{
    // once an attack, and only when someone guessed: connections that never
    // answer spend places too, but they are the caps' and the time limit's
    const int guessing = budget.guessing_addresses(now_ms);
    if (!attack.running() || many_told || guessing == 0)
        return;
    many_told = true;
    PartnerNews news(PartnerNews::Kind::GuessedFromMany);
    news.count = guessing;
    actions.push_back(DoorAction::tell(news));
}

void Doorkeeper::partner_in(Partner &partner, long long now_ms, std::vector<DoorAction> &actions)
{
    partner.stage = Partner::Stage::LoggedIn;
    throttle.succeeded(partner.group);
    // the right password is no guess: its place in the budget is free again
    budget.give_back(partner.admitted_ms);
    bool control = input == PartnerInput::Control && !partner.needs_consent;
    bool ask = input == PartnerInput::AskFirst || partner.needs_consent;
    // back after a dropped link: as the user left them, not asked again
    const Comeback::Earlier earlier = comeback.take_over(partner, partners, acting, now_ms, actions);
    if (earlier.chosen && input != PartnerInput::ViewOnly) {
        control = earlier.could_act;
        ask = partner.needs_consent = false;
        partner.chosen = true;
        DoorAction action(DoorAction::Kind::SetInput, partner.client);
        action.yes = control;
        actions.push_back(action);
    }
    acting.set(partner.client, control);
    PartnerNews news(PartnerNews::Kind::In, partner.client, partner.shown_address());
    news.control = control;
    news.can_toggle = input != PartnerInput::ViewOnly;
    news.ask = ask;
    news.unanswered_disconnects = partner.needs_consent;
    actions.push_back(DoorAction::tell(news));
}

std::vector<DoorAction> Doorkeeper::logged_in(const std::string &client, long long now_ms)
{
    std::vector<DoorAction> actions;
    Partner *partner = find_client(client);
    if (partner && partner->stage == Partner::Stage::AtPassword)
        partner_in(*partner, now_ms, actions);
    // past the password step: its network may be let through again
    update_gate(now_ms, actions);
    return actions;
}

void Doorkeeper::left_unlogged(const Partner &partner, const std::string &state, long long now_ms, std::vector<DoorAction> &actions)
{
    // one the front door ended, or that hung up, made no guess; one that
    // left at the password step guessed wrong only if the server said so
    if (state != "AUTHENTICATION" || partner.ended) {
        no_guess(partner, now_ms);
    } else if (partner.wrong_password) {
        wrong_guess(partner, now_ms, actions);
    } else if (partner.handler > 0) {
        // its verdict may still be on its way from the proxy's process
        awaiting.push_back({partner, now_ms + VERDICT_WAIT_MS});
    } else if (unclaimed_failures > 0) {
        --unclaimed_failures;
        wrong_guess(partner, now_ms, actions);
    } else {
        no_guess(partner, now_ms);
    }
}

void Doorkeeper::requests_made(const std::vector<pid_t> &handlers)
{
    for (pid_t handler : handlers) {
        const auto found = std::find_if(partners.begin(), partners.end(), [&](const Partner &p) { return p.handler == handler; });
        if (found != partners.end())
            found->requested = true;
        else
            requested_handlers.insert(handler);
    }
}

std::vector<DoorAction> Doorkeeper::password_judged(pid_t handler, bool right, long long now_ms)
{
    std::vector<DoorAction> actions;
    if (handler <= 0)
        return actions;
    for (Partner &partner : partners) {
        if (partner.handler == handler && partner.stage == Partner::Stage::AtPassword) {
            partner.wrong_password = !right;
            // in: x11vnc runs its after-login hook only when its count of
            // clients grew since it last looked, so one leaving about when
            // this one came in hides this login from the hook for good
            if (right) {
                partner_in(partner, now_ms, actions);
                update_gate(now_ms, actions);
            }
            return actions;
        }
    }
    const auto gone = std::find_if(awaiting.begin(), awaiting.end(),
                                   [&](const AwaitingVerdict &a) { return a.partner.handler == handler; });
    if (gone != awaiting.end()) {
        const Partner partner = gone->partner;
        awaiting.erase(gone);
        if (right)
            no_guess(partner, now_ms);
        else
            wrong_guess(partner, now_ms, actions);
        update_gate(now_ms, actions);
    } else if (!right) {
        // a process no client was traced to
        ++unclaimed_failures;
    }
    return actions;
}

void Doorkeeper::no_guess(const Partner &partner, long long now_ms)
{
    budget.give_back(partner.admitted_ms);
    throttle.left(partner.group, false, now_ms);
    // waiting at the password step holds no place for long
    if (attack.running())
        attack.slipped(partner.network, now_ms);
}

void Doorkeeper::wrong_guess(const Partner &partner, long long now_ms, std::vector<DoorAction> &actions)
{
    budget.failed(partner.group, now_ms);
    // the password told before a change is forgiven once an address
    const bool old_password = throttle.failures_of(partner.group) == 0 && password.forgive(partner.group, now_ms);
    // a network that guessed takes part in the attack: no newcomer (the
    // partner who typed the password told before still is, once)
    if (old_password)
        attack.slipped(partner.network, now_ms);
    else
        attack.failed(partner.network, now_ms);
    if (!budget.available(now_ms))
        budget_spent(now_ms, actions);
    tell_guessing(now_ms, actions);
    throttle.left(partner.group, !old_password, now_ms);
    if (const long long pause = throttle.take_new_pause(partner.group)) {
        PartnerNews news(PartnerNews::Kind::GuessingPaused, partner.client, partner.shown_address());
        news.pause_ms = pause;
        news.count = throttle.failures_of(partner.group);
        actions.push_back(DoorAction::tell(news));
    }
    if (throttle.take_new_password_due())
        password.call_for();
}

std::vector<DoorAction> Doorkeeper::gone(const std::string &client, const std::string &state, long long now_ms)
{
    std::vector<DoorAction> actions;
    const auto found = std::find_if(partners.begin(), partners.end(), [&](const Partner &p) { return !client.empty() && p.client == client; });
    if (found == partners.end())
        return actions;
    Partner &partner = *found;
    if (partner.stage == Partner::Stage::AtPassword && past_password(state)) {
        // logged in and gone before the server ran its after-login hook,
        // which it does only between its own updates
        partner_in(partner, now_ms, actions);
    }
    if (partner.stage == Partner::Stage::LoggedIn && !partner.out_told)
        actions.push_back(DoorAction::tell(PartnerNews(PartnerNews::Kind::Out, client, partner.shown_address())));
    else if (partner.stage == Partner::Stage::AtPassword)
        left_unlogged(partner, state, now_ms, actions);
    comeback.left(partner, now_ms);
    // whatever they still hold is let go of
    acting.forget(client);
    // done with the server: a connection that lingers a moment is seen anew
    partners.erase(found);
    std::vector<DoorAction> more = tick(now_ms);
    actions.insert(actions.end(), more.begin(), more.end());
    return actions;
}

std::vector<DoorAction> Doorkeeper::chose(const std::string &client, PartnerChoice choice, long long now_ms)
{
    std::vector<DoorAction> actions;
    Partner *partner = find_client(client);
    if (!partner || partner->stage != Partner::Stage::LoggedIn)
        return actions;
    if (choice == PartnerChoice::Disconnect) {
        throttle.shut_out(partner->group);
        // every session of that partner (a second tab, a connection not yet
        // in): nothing of theirs reaches the desktop from now on, whatever
        // the server still has queued
        const std::string group = partner->group;
        for (Partner &session : partners) {
            if (&session != partner && (session.socket == 0 || session.group != group))
                continue;
            if (session.client.empty()) {
                Ending::end_handler(session, actions);
                continue;
            }
            acting.set(session.client, false);
            if (!session.disconnect_step)
                Ending::begin_disconnect(session, now_ms, actions);
        }
        update_gate(now_ms, actions);
        return actions;
    }
    if (input == PartnerInput::ViewOnly)
        return actions; // the server itself discards every partner's input
    // a yes (to act or to watch) is the consent a partner let in during
    // guessing waits for: that partner's, the next login is asked all the same
    partner->needs_consent = false;
    const bool control = choice == PartnerChoice::AllowControl;
    partner->chosen = true;
    acting.set(client, control);
    // the server's own flags follow, for the clipboard it carries itself
    DoorAction action(DoorAction::Kind::SetInput, client);
    action.yes = control;
    actions.push_back(action);
    PartnerNews news(PartnerNews::Kind::Changed, client, partner->shown_address());
    news.control = control;
    actions.push_back(DoorAction::tell(news));
    return actions;
}

std::vector<DoorAction> Doorkeeper::server_ended(long long now_ms)
{
    std::vector<DoorAction> actions;
    acting.clear();
    for (Partner &partner : partners) {
        if (partner.client.empty())
            continue;
        if (partner.stage == Partner::Stage::LoggedIn && !partner.out_told)
            actions.push_back(DoorAction::tell(PartnerNews(PartnerNews::Kind::Out, partner.client, partner.shown_address())));
        else if (partner.stage == Partner::Stage::AtPassword)
            left_unlogged(partner, "", now_ms, actions);
    }
    // the next server numbers its clients from 0x1 again: none of these ids
    // may meet a new client's
    partners.erase(std::remove_if(partners.begin(), partners.end(), [](const Partner &p) { return !p.client.empty(); }),
                   partners.end());
    update_gate(now_ms, actions);
    return actions;
}

std::vector<DoorAction> Doorkeeper::tick(long long now_ms)
{
    std::vector<DoorAction> actions;
    for (Partner &partner : partners)
        Ending::disconnect_step(partner, now_ms, actions);
    // no verdict came: the connection ended before the server judged
    for (auto it = awaiting.begin(); it != awaiting.end();) {
        if (it->until_ms > now_ms) {
            ++it;
            continue;
        }
        no_guess(it->partner, now_ms);
        it = awaiting.erase(it);
    }
    if (password.take_due(now_ms)) {
        PartnerNews news(PartnerNews::Kind::NewPasswordDue);
        news.count = throttle.failures_of_run();
        actions.push_back(DoorAction::tell(news));
    }
    // the attack is over once a whole window passed without a wrong password
    // and places are left
    if (attack.running() && budget.guessing_addresses(now_ms) == 0 && budget.available(now_ms)) {
        attack.end();
        many_told = false;
        // logins are no longer asked about
        consent_due = false;
    }
    attack.forget(now_ms);
    throttle.forget_idle(now_ms);
    update_gate(now_ms, actions);
    return actions;
}

void Doorkeeper::update_gate(long long now_ms, std::vector<DoorAction> &actions)
{
    // while the budget for all but newcomers is spent, everyone is turned
    // away but the newcomer whose turn it is; when the newcomers' share is
    // spent too, everyone
    const bool spent = !budget.available(now_ms);
    gate_exception = spent && budget.available(now_ms, true) ? attack.let_through(now_ms, guessing_networks()) : std::string();
    if (auto listing = gate.update(spent, throttle.turned_away(now_ms),
                                   std::vector<std::string>(local_addresses.begin(), local_addresses.end()), gate_exception)) {
        DoorAction action(DoorAction::Kind::WriteGate);
        action.gate = std::move(*listing);
        actions.push_back(action);
    }
}

long long Doorkeeper::next_judgement_after(long long read_ms) const
{
    long long next = -1;
    for (const Partner &p : partners) {
        if (p.socket == 0 || p.stage == Partner::Stage::LoggedIn || p.ended)
            continue;
        for (long long at : {p.first_seen_ms + ConnectionPolicy::CAP_GRACE_MS, p.first_seen_ms + ConnectionPolicy::LOGIN_WITHIN_MS}) {
            if (at > read_ms && (next < 0 || at < next))
                next = at;
        }
    }
    return next;
}

bool Doorkeeper::any_logged_in() const
{
    return std::any_of(partners.begin(), partners.end(), [](const Partner &p) { return p.stage == Partner::Stage::LoggedIn; });
}

long long Doorkeeper::next_tick_in(long long now_ms) const
{
    long long next = -1;
    const auto sooner = [&](long long at) { next = next < 0 ? std::max(0LL, at - now_ms) : std::min(next, std::max(0LL, at - now_ms)); };
    for (const Partner &partner : partners) {
        if (partner.disconnect_check_ms)
            sooner(partner.disconnect_check_ms);
    }
    for (const AwaitingVerdict &gone : awaiting)
        sooner(gone.until_ms);
    if (const long long due = password.next_due(); due >= 0)
        sooner(due);
    if (const long long change = throttle.next_change(now_ms); change > 0)
        sooner(change);
    // the turn passes on when a network stops coming
    if (const long long change = attack.next_change(now_ms); change > 0)
        sooner(change);
    return next;
}
