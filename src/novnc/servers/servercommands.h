// The command lines of the VNC server and the proxy.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ServerCommands {
public:
    // The VNC server's command line (x11vnc, which asks for the password).
    static const std::string AUTH_NOVNC;
    // The proxy's command line (websockify, serving the noVNC client).
    static const std::string START_NOVNC;
    static const std::string CLIENT_INPUT;
    static const std::string DISCONNECT_CLIENT;
    static const std::string WEB_PATH;
    // The partner's page of the tool's own, served beside the client.
    static const std::string PAGE_PATH;
    // A key once shared by all users beside the client's files: never served.
    static const std::string SHARED_KEY_NAME;
    // Seconds between the proxy's pings to the browser: a partner whose
    // network vanished then shows as data the kernel resends in vain.
    static constexpr int HEARTBEAT_S = 15;

    // Replaces each placeholder by its value, as plain text.
    static std::string fill(std::string templ, const std::vector<std::pair<std::string, std::string>> &values);

    struct Server {
        std::string display;
        // the UNIX socket it serves on, in a directory only the user enters:
        // the run's proxy is the only way to it
        std::string socket;
        std::string hook_options; // empty for none
        std::string password_file;
        std::string authority;
        std::string input_options; // e.g. "-viewonly"; empty for none
        // put before the command line (the environment it is started with); empty for none
        std::string environment = {};
    };
    static std::string server(const Server &server);
    // Allows or forbids keys, pointer, buttons and clipboard of one client
    // of the running server on `display` (x11vnc's remote control).
    static std::string client_input(const std::string &display, const std::string &authority,
                                    const std::string &client, bool allowed);
    // Has the running server end one client.
    static std::string disconnect_client(const std::string &display, const std::string &authority, const std::string &client);
    struct Proxy {
        std::string web_root;
        int web_port = 0;
        // also on IPv6 (one dual-stack listener), or on IPv4 only
        bool dual_stack = false;
        std::string server_socket;
        std::string certificate;
        std::string key;
        // Where the launcher lists the addresses the proxy turns away; empty
        // for no gate.
        std::string gate_file;
    };
    static std::string proxy(const Proxy &proxy);
};
