// Who comes in, as input and output around the doorkeeper's decisions: the server's hook events, the proxy's news (its connections' processes, addresses and verdicts on passwords), the kernel's view of the proxy's connections, the proxy's gate file, ending the proxy's processes and the server's remote control.
#include "frontdoor.h"

#include "localaddresses.h"
#include "servercommands.h"
#include "shell.h"
#include "vncdirectory.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace {

// x11vnc's ids are "0x" and hex digits; nothing else reaches a command line.
bool a_client_id(const std::string &client)
{
    return client.size() > 2 && client.size() < 12 && client.compare(0, 2, "0x") == 0 &&
           std::all_of(client.begin() + 2, client.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

void FrontDoor::open()
{
    hooks.create();
    connections.hear_handlers_at(hooks.file("handlers"));
    // one budget of guesses for all the user's runs
    keeper.share_budget(GuessLedger(VncDirectory::guesses_path()));
    // the proxy's gate passes a partner's keys, pointer and pastes on only
    // while its process has a file here (veskor_share_messages)
    const std::string acting = hooks.file("acting-");
    keeper.hands().mirror_to([acting](pid_t handler, bool may_act) {
        const std::string path = acting + std::to_string(handler);
        if (!may_act) {
            ::unlink(path.c_str());
            return;
        }
        const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (made >= 0)
            ::close(made);
    });
}

void FrontDoor::watch(pid_t server, pid_t proxy, int web_port)
{
    connections.watch(proxy, web_port, server);
}

void FrontDoor::control_through(const std::string &server_display, const std::string &server_authority)
{
    display = server_display;
    authority = server_authority;
}

void FrontDoor::read_connections(long long now_ms)
{
    handlers_forked = false;
    // the machine's own addresses change with its networks: looked at
    // again when connections are read, at most once a second
    if (now_ms - local_addresses_read_ms >= LOCAL_ADDRESSES_SPACING_MS) {
        keeper.set_local_addresses(LocalAddresses::read());
        local_addresses_read_ms = now_ms;
    }
    carry_out(keeper.sockets_read(connections.read(), now_ms));
    last_table_read_ms = now_ms;
}

void FrontDoor::handle_events(long long now_ms)
{
    std::vector<std::string> heard;
    std::vector<ProxyConnections::Verdict> verdicts;
    std::vector<pid_t> requested;
    if (connections.handlers_forked(&heard, &verdicts, &requested))
        handlers_forked = true;
    keeper.requests_made(requested);
    if (!heard.empty())
        carry_out(keeper.addresses_heard(heard, now_ms));
    for (const ProxyConnections::Verdict &verdict : verdicts)
        carry_out(keeper.password_judged(verdict.handler, verdict.right, now_ms));
    const auto events = hooks.read_events();
    for (const ClientHooks::Event &event : events) {
        switch (event.kind) {
        case ClientHooks::Event::Kind::Accept: {
            // the partner's address is known only at the proxy: follow the
            // server's new client to the proxy process it came through
            read_connections(now_ms);
            std::set<pid_t> known;
            for (const Partner &partner : keeper.table()) {
                if (!partner.client.empty() && partner.handler > 0)
                    known.insert(partner.handler);
            }
            carry_out(keeper.accepted(event.client, connections.serving_new_client(known), now_ms));
            break;
        }
        case ClientHooks::Event::Kind::LoggedIn:
            carry_out(keeper.logged_in(event.client, now_ms));
            break;
        case ClientHooks::Event::Kind::Gone:
            carry_out(keeper.gone(event.client, event.state, now_ms));
            break;
        }
    }
}

bool FrontDoor::choose(const std::string &client, PartnerChoice choice, long long now_ms)
{
    const auto actions = keeper.chose(client, choice, now_ms);
    return !actions.empty() && carry_out(actions);
}

long long FrontDoor::patrol(long long now_ms)
{
    carry_out(keeper.tick(now_ms));
    // the moment each reason to read the connections next comes due
    const auto due_at = [&] {
        long long at = -1;
        const auto sooner = [&](long long when) { at = at < 0 ? when : std::min(at, when); };
        if (handlers_forked)
            sooner(last_table_read_ms + READ_SPACING_MS);
        if (const long long judgement = keeper.next_judgement_after(last_table_read_ms); judgement >= 0)
            sooner(judgement);
        if (keeper.any_logged_in())
            sooner(last_table_read_ms + GONE_CHECK_MS);
        return at;
    };
    // an accept a moment ago has read them already
    if (const long long at = due_at(); at >= 0 && at <= now_ms && last_table_read_ms != now_ms)
        read_connections(now_ms);
    long long next = due_at();
    if (next >= 0)
        next = std::max(next - now_ms, 1LL);
    if (const long long keeper_next = keeper.next_tick_in(now_ms); keeper_next >= 0)
        next = next < 0 ? std::max(keeper_next, 1LL) : std::min(next, std::max(keeper_next, 1LL));
    return next;
}

std::vector<PartnerNews> FrontDoor::take_news()
{
    std::vector<PartnerNews> taken;
    taken.swap(news);
    return taken;
}

bool FrontDoor::carry_out(const std::vector<DoorAction> &actions)
{
    bool all = true;
    for (const DoorAction &action : actions) {
        switch (action.kind) {
        case DoorAction::Kind::Answer:
            hooks.answer(action.client, action.yes);
            break;
        case DoorAction::Kind::EndHandler:
            all = connections.end(action.handler) && all;
            break;
        case DoorAction::Kind::RemoteDisconnect:
            all = a_client_id(action.client) && remote_control(ServerCommands::disconnect_client(display, authority, action.client)) && all;
            break;
        case DoorAction::Kind::SetInput:
            all = a_client_id(action.client) && input != PartnerInput::ViewOnly &&
                  remote_control(ServerCommands::client_input(display, authority, action.client, action.yes)) && all;
            break;
        case DoorAction::Kind::WriteGate:
            all = write_gate(action.gate) && all;
            break;
        case DoorAction::Kind::Tell:
            news.push_back(action.news);
            break;
        }
    }
    return all;
}

bool FrontDoor::remote_control(const std::string &command)
{
    // the command only posts the request; it ends at once and is reaped
    // with the run's other children
    return !display.empty() && Shell::start(command) != 0;
}

bool FrontDoor::write_gate(const std::string &listing)
{
    // replaced whole: the gate never reads half a list
    const std::string path = gate_file(), staged = path + ".new";
    std::FILE *file = std::fopen(staged.c_str(), "we");
    if (!file)
        return false;
    const bool written = std::fwrite(listing.data(), 1, listing.size(), file) == listing.size();
    return std::fclose(file) == 0 && written && std::rename(staged.c_str(), path.c_str()) == 0;
}
