// The command lines of the VNC server and the proxy, and the files the proxy needs.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ServerCommands {
public:
    static const std::string AUTH_NOVNC;
    static const std::string START_NOVNC;
    static const std::string CERT_PATH;
    static const std::string WEB_PATH;

    // Replaces each placeholder by its value, as plain text.
    static std::string fill(std::string templ, const std::vector<std::pair<std::string, std::string>> &values);

    struct Server {
        std::string display;
        int port = 0;
        std::string hook_options; // empty for none
        std::string password_file;
        std::string authority;
    };
    static std::string server(const Server &server);
    static std::string proxy(const std::string &web_root, int web_port, int vnc_port);

    // What is wrong with the proxy's certificate (missing, or not a
    // certificate with its key); empty when nothing is.
    static std::string certificate_problem();
    // The certificate's file name, which the web root must never serve.
    static std::string certificate_name();
};
