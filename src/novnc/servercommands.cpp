// The command lines of the VNC server and the proxy, and the files the proxy needs.
#include "servercommands.h"

#include "processtable.h"
#include "vncdirectory.h"

const std::string ServerCommands::AUTH_NOVNC =
    "x11vnc -norc -auth {auth} -display {0} -rfbport {port} -noipv6 -forever -noxdamage -repeat -localhost -shared "
    "{hooks} -rfbauth {file} -o " + std::string(VncDirectory::LOG_SHELL_PATH);
// Isolated (-I): nothing from the working directory, the user's site or
// PYTHON* variables; numpy is left out on purpose, so its warning is noise.
const std::string ServerCommands::START_NOVNC =
    "/opt/nodrel/venvs/veskor-common/bin/python -I -W \"ignore:no 'numpy' module\" -m websockify --cert {cert} --ssl-only --web {web} {listen_port} "
    "127.0.0.1:{target_port}";
const std::string ServerCommands::CERT_PATH = "/usr/share/novnc/novnc.pem";
const std::string ServerCommands::WEB_PATH = "/usr/share/novnc/";

std::string ServerCommands::fill(std::string templ, const std::vector<std::pair<std::string, std::string>> &values)
{
    for (const auto &[key, value] : values) {
        for (size_t at = templ.find(key); at != std::string::npos; at = templ.find(key, at + value.size()))
            templ.replace(at, key.size(), value);
    }
    return templ;
}

std::string ServerCommands::server(const Server &server)
{
    return fill(AUTH_NOVNC, {{"{auth}", server.authority},
                             {"{0}", server.display},
                             {"{port}", std::to_string(server.port)},
                             {"{hooks}", server.hook_options},
                             {"{file}", server.password_file}});
}

std::string ServerCommands::proxy(const std::string &web_root, int web_port, int vnc_port)
{
    return fill(START_NOVNC, {{"{cert}", CERT_PATH},
                              {"{web}", web_root},
                              {"{listen_port}", std::to_string(web_port)},
                              {"{target_port}", std::to_string(vnc_port)}});
}

std::string ServerCommands::certificate_problem()
{
    // websockify reads its certificate only when a partner connects; a bad
    // one would show a password for a sharing nobody can reach.
    const std::string pem = ProcessTable::read_file(CERT_PATH);
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos || pem.find("PRIVATE KEY-----") == std::string::npos)
        return "Сертификат прокси " + CERT_PATH + " отсутствует, недоступен или повреждён.";
    return {};
}

std::string ServerCommands::certificate_name()
{
    return CERT_PATH.substr(CERT_PATH.rfind('/') + 1);
}
