// The command lines of the VNC server and the proxy.
#include "servercommands.h"

#include "text.h"
#include "vncdirectory.h"

#include <algorithm>

// The partner's latency is the server's polling: XDAMAGE tells x11vnc where
// the screen changed (it still polls scanlines, using the damage as hints),
// and the launcher wakes it from its sleep between polls as soon as the X
// server reports a change (ServerWake), so the polls themselves can be few:
// every 20 ms (1 ms for a moment after the partner types or moves the
// pointer, -wait_ui 10 on a LAN: a key's echo waits for the next poll), with
// x11vnc's naps on a quiet screen. The same library serves each poll's
// reads of the screen from rows read in one request, so that a moving window
// is polled quickly.
// A change is sent without being held back (-defer 0), also in that moment
// after the partner's input, where x11vnc would otherwise hold each back as
// long as it waits between polls (-setdefer -1); the "screen blank"
// throttling (-sb) would make the first change after a minute of quiet take
// seconds, so it is off.
// Most of the screen changed at once (a video, a page turned, a colour
// flipped) is read tile by tile as any other change (-fs 1.0): x11vnc would
// otherwise take the whole screen and send it whole, every window that did
// not change included, in every frame.
// x11vnc times its first frames to a new client to guess the link's speed,
// and polls no screen while it does: each of its three pings waits, sending
// nothing, up to 1.5 s for a request that finds nothing left to send, and a
// page that asks for an area again always leaves something. The link
// x11vnc sends on is the socket to the proxy next to it, a LAN by x11vnc's
// own preset (-speeds lan): nothing is timed.
// The clipboard goes through the root window's cut buffer only: the server
// would offer the partner's text as Latin-1 and ask the desktop's owners for
// Latin-1, and start watching the selections only seconds after a login; the
// launcher's window owns and reads the selections as any text instead.
// Either way the old cut-text messages carry it: libvncserver 0.9.14 offers
// the extended clipboard without the notify noVNC needs to send UTF-8, and
// 0.9.15 offers it only to a server that takes UTF-8, which x11vnc does not.
const std::string ServerCommands::AUTH_NOVNC =
    "{environment}x11vnc -norc -auth {auth} -display {0} -rfbport 0 -rfbportv6 -1 -unixsock {socket} -noipv6 -forever -wait 20 -wait_ui 10 -defer 0 -setdefer -1 -sb 0 -fs 1.0 -speeds lan -repeat "
    "-listen localhost -shared -noprimary -noclipboard -nosetprimary -nosetclipboard {input}{hooks} -rfbauth {file} -o " + std::string(VncDirectory::LOG_SHELL_PATH);
const std::string ServerCommands::CLIENT_INPUT = "x11vnc -norc -auth {auth} -display {0} -R client_input:{client}:{input}";
const std::string ServerCommands::DISCONNECT_CLIENT = "x11vnc -norc -auth {auth} -display {0} -R disconnect:{client}";
// Isolated (-I): nothing from the working directory, the user's site or
// PYTHON* variables; numpy is left out on purpose, so its warning is noise.
// Its lines are English, three a connection (one calls TLS plain): they go
// to its log, appended, since runs of one user may share it.
// No --file-only (0.11 on): websockify 0.10 refuses it, and the web root's
// listing shows only the client's files.
const std::string ServerCommands::START_NOVNC =
    "/opt/nodrel/venvs/veskor-common/bin/python -I -W \"ignore:no 'numpy' module\" -m websockify --cert {cert} --key {key} "
    "--ssl-only --heartbeat {heartbeat}{gate} --web {web} --unix-target={target} {listen} >>" +
    std::string(VncDirectory::PROXY_LOG_SHELL_PATH) + " 2>&1";
const std::string ServerCommands::WEB_PATH = "/usr/share/novnc/";
const std::string ServerCommands::PAGE_PATH = "/opt/nodrel/venvs/veskor-common/lib/veskor-share/web/";
const std::string ServerCommands::SHARED_KEY_NAME = "novnc.pem";

std::string ServerCommands::fill(std::string templ, const std::vector<std::pair<std::string, std::string>> &values)
{
    // one pass over the template: a value is never searched for placeholders
    std::string filled;
    for (size_t at = 0; at < templ.size();) {
        const auto match = std::find_if(values.begin(), values.end(),
                                        [&](const auto &value) { return templ.compare(at, value.first.size(), value.first) == 0; });
        if (match == values.end()) {
            filled += templ[at++];
            continue;
        }
        filled += match->second;
        at += match->first.size();
    }
    return filled;
}

std::string ServerCommands::server(const Server &server)
{
    return fill(AUTH_NOVNC, {{"{environment}", server.environment},
                             {"{auth}", server.authority},
                             {"{0}", server.display},
                             {"{socket}", text::shell_quote(server.socket)},
                             {"{input}", server.input_options.empty() ? "" : server.input_options + " "},
                             {"{hooks}", server.hook_options},
                             {"{file}", server.password_file}});
}

std::string ServerCommands::client_input(const std::string &display, const std::string &authority,
                                         const std::string &client, bool allowed)
{
    // x11vnc's input letters: keys, pointer motion, buttons, clipboard; "_" alone: none
    return fill(CLIENT_INPUT, {{"{auth}", authority}, {"{0}", display}, {"{client}", client}, {"{input}", allowed ? "KMBC" : "_"}});
}

std::string ServerCommands::disconnect_client(const std::string &display, const std::string &authority, const std::string &client)
{
    return fill(DISCONNECT_CLIENT, {{"{auth}", authority}, {"{0}", display}, {"{client}", client}});
}

std::string ServerCommands::proxy(const Proxy &proxy)
{
    return fill(START_NOVNC, {{"{cert}", text::shell_quote(proxy.certificate)},
                              {"{key}", text::shell_quote(proxy.key)},
                              {"{heartbeat}", std::to_string(HEARTBEAT_S)},
                              {"{gate}", proxy.gate_file.empty() ? std::string()
                                                                 : " --auth-plugin veskor_share_gate.TurnedAway --auth-source " +
                                                                       text::shell_quote(proxy.gate_file)},
                              {"{web}", proxy.web_root},
                              {"{target}", text::shell_quote(proxy.server_socket)},
                              // a bare port is IPv4 only
                              {"{listen}", (proxy.dual_stack ? "[::]:" : "") + std::to_string(proxy.web_port)}});
}
