// One partner as the front door knows them (the proxy's connection, the server's client, what they may do), the user's choices about one, and the news told about partners.
#pragma once

#include "peeraddress.h"

#include <string>
#include <sys/types.h>

struct Partner {
    enum class Stage { Connected, AtPassword, LoggedIn };

    // The proxy's accepted socket (its inode); 0 for a client no connection
    // of the proxy could be traced to.
    unsigned long socket = 0;
    PeerAddress address;
    // How the throttle counts this partner (PeerAddress::group()), and the
    // network it is in (PeerAddress::network()); both the machine's own for
    // every address of this machine.
    std::string group;
    std::string network;
    // The proxy's process serving the connection; 0 until found.
    pid_t handler = 0;
    // The front door ended that process (the server then reports the
    // client gone, if it had one).
    bool ended = false;
    // A whole request came over the connection (a page, a file, the
    // WebSocket), as the proxy's process for it told.
    bool requested = false;
    // The server found the password given over the connection wrong, as the
    // proxy's process for it saw.
    bool wrong_password = false;
    // x11vnc's id of the partner's client once the server asked about it.
    std::string client;
    Stage stage = Stage::Connected;
    long long first_seen_ms = 0;
    long long admitted_ms = 0;
    int retransmits = 0;
    // When data last came from the partner, as the connection was last
    // read; -1 when unknown.
    long long heard_ms = -1;
    // The last time the connection was read and found silent for long
    // (Comeback::SILENT_MS); -1 for never.
    long long silent_seen_ms = -1;
    // The user chose whether the partner may act.
    bool chosen = false;
    // Told gone already, as a partner back over a new connection.
    bool out_told = false;
    // Let in, or at the password step, once guessing from many addresses
    // spent the budget: kept from acting until the user says yes.
    bool needs_consent = false;
    // Asked to go by the user: when to look whether it went, and how far
    // the disconnect has got (1 handler ended, 2 the server asked, 3 told).
    long long disconnect_check_ms = 0;
    int disconnect_step = 0;

    // As people write it; empty for an untraced client.
    std::string shown_address() const { return socket ? address.text() : std::string(); }
};

// What the user can choose for one logged-in partner.
enum class PartnerChoice { AllowControl, ViewOnly, Disconnect };

// "Партнёр 192.0.2.7", or "Партнёр" when the address is unknown: the one
// way every message names a partner.
inline std::string partner_name(const std::string &address)
{
    return address.empty() ? "Партнёр" : "Партнёр " + address;
}

// What the user is told about partners.
struct PartnerNews {
    enum class Kind {
        In,               // logged in
        Changed,          // the user switched whether the partner may act
        Out,              // left, or was ended
        GuessingPaused,   // an address guessed too often and waits
        NewPasswordDue,   // the run's guesses call for a new password
        GuessedFromMany,  // the budget of guesses over all addresses is spent
        DisconnectFailed, // "Отключить" did not end the partner
    };
    explicit PartnerNews(Kind kind = Kind::In, std::string client = {}, std::string address = {})
        : kind(kind), client(std::move(client)), address(std::move(address))
    {
    }

    Kind kind;
    std::string client;
    std::string address;
    bool control = false;    // In, Changed: may act now
    bool can_toggle = true;  // In, Changed: the user may switch control
    bool ask = false;        // In: the user is asked whether the partner may act
    bool unanswered_disconnects = false; // In, ask: no answer in time ends the partner
    bool back_at_once = false; // Out: the partner is back over a new connection, told next
    long long pause_ms = 0;  // GuessingPaused
    int count = 0;           // GuessingPaused: the address's failures; NewPasswordDue: the run's; GuessedFromMany: addresses
};
