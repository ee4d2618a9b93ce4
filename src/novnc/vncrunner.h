// The VNC runner: stores the password, starts x11vnc on a private UNIX socket and the websockify proxy on a free port, keeps them running, and ends them.
#pragma once

#include "display.h"
#include "frontdoor.h"
#include "partnerinput.h"
#include "passwordfile.h"
#include "ports.h"
#include "proxycertificate.h"
#include "proxylog.h"
#include "restartbackoff.h"
#include "serverwake.h"
#include "shell.h"
#include "webroot.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Each step is a short sequence; the mechanics live in the rooms it names.
class VncRunner {
public:
    // A command run through the shell failed.
    using BashException = Shell::CommandFailedException;
    using NoDisplayException = Display::NoDisplayException;
    // The sharing could not be brought up or kept up; the message says why,
    // followed by `details` (a server's last lines) when given.
    struct StartFailedException : std::runtime_error {
        explicit StartFailedException(const std::string &message, const std::string &details = {})
            : std::runtime_error(details.empty() ? message : message + "\n" + details), summary(message)
        {
        }
        // The message alone, for a notification.
        std::string summary;
    };
    // A signal arrived on the interrupt descriptor while starting.
    struct InterruptedException : std::runtime_error {
        InterruptedException() : std::runtime_error("Запуск прерван сигналом.") {}
    };

    static constexpr int FIRST_WEB_PORT = 6080;
    // Ports tried from the first port before giving up.
    static constexpr int PORT_RANGE = 100;
    // Listeners that went to another program between scan and start.
    static constexpr int START_ATTEMPTS = 10;
    static constexpr int READY_TIMEOUT_MS = 30000;
    // for ~/.vnc, which the password's store makes as the server starts
    static constexpr int DIRECTORY_WAIT_MS = 5000;

    using PartnerInput = ::PartnerInput;

    PartnerInput partner_input = PartnerInput::Control;
    int web_port = FIRST_WEB_PORT;
    // The proxy listens on both address families (and the addresses told
    // are of both); set when the port is chosen.
    bool dual_stack = false;
    // The VNC server's process (x11vnc, which asks for the password); 0 for none.
    pid_t pid_auth = 0;
    // The proxy's process (websockify, serving noVNC); 0 for none.
    pid_t pid_novnc = 0;
    // Private web root served by the proxy; empty while none exists.
    WebRoot web_root;
    // The user's own certificate and key for the proxy; ready after start_novnc().
    ProxyCertificate certificate;

    VncRunner() = default;
    VncRunner(const VncRunner &) = delete;
    VncRunner &operator=(const VncRunner &) = delete;

    // A fresh runner, which knows no processes: its kill_vnc_processes()
    // ends only what carries the run's mark.
    static VncRunner get_object();

    // Runs through /bin/sh -c, feeding `input` to standard input when given.
    // With input, standard error is held back and shown only on failure.
    static std::string run_command(const std::string &command, const std::string *input = nullptr);
    // Starts in the background as the run's (see Shell::start); 0 when
    // nothing could be started.
    static pid_t run_daemon_command(const std::string &command);

    // Stores the run's password for the server and waits until it is stored;
    // returns the store's output.
    std::string set_password(const std::string &new_password);
    // Starts storing the password and returns at once; start_novnc() waits
    // for the store before it returns, so the file is complete before
    // anyone is told where to connect.
    void begin_set_password(const std::string &new_password);
    // The run's password file, as the shell names it.
    static std::string password_file() { return PasswordFile::shell_path(); }
    // Replaces the password of the running sharing at once.
    void change_password(const std::string &new_password);

    // Returns once both listeners are confirmed. `while_starting` runs after
    // the two servers were launched and before their listeners are awaited;
    // a readable `interrupt_fd` abandons the start (InterruptedException).
    void start_novnc(const std::function<void()> &while_starting = {}, int interrupt_fd = -1);
    // The proxy's port: the first free one from web_port.
    int get_free_port();
    // Moves the port past the listed ones; throws when the range runs out.
    int pick_port(const std::vector<int> &taken);
    // Ends the run's servers and everything else that carries the run's
    // mark (or a dead run's), and removes the run's files.
    void kill_vnc_processes();

    // Has the server ask `door` before each password (before start_novnc);
    // the caller then answers the door's events while the sharing runs.
    void guard_logins(FrontDoor &door);
    // The server's UNIX socket; empty before start_novnc.
    std::string server_socket() const;
    // While the sharing runs: reaps ended children and starts a server or
    // the proxy again after a pause. Returns the milliseconds until it wants
    // to run again (-1: not before another child ends); throws
    // StartFailedException once one of the servers keeps failing.
    long long supervise(long long now_ms);

    // Written to when the desktop changed (the server then looks at once);
    // -1 when the server is not woken so.
    int server_wake_fd() const { return server_wake.fd(); }

private:
    // Scans from `listing`, and holds the chosen port until the proxy takes it.
    int choose_port(const std::string &listing);
    void launch_sharing(long long now_ms);
    void launch_vnc_server(long long now_ms);
    void launch_proxy(long long now_ms);
    // True when both listeners are up; false when the proxy gave up
    // because another program took its port first.
    bool wait_until_ready(int interrupt_fd);
    // Ends what this start launched; used before a retry and on failure.
    void stop_started();
    void end_run_processes();

    // Ports that another program took between a scan and a start.
    std::vector<int> ports_taken_meanwhile;
    Ports::Reservation reserved_web_port;
    PasswordFile password_store;
    // Where the server's socket lives: only the user may enter.
    PrivateDirectory server_directory;
    // Lets the server's sleeps between polls end when the desktop changes.
    ServerWake server_wake;
    FrontDoor *front_door = nullptr;
    // The display name the server is started on.
    std::string display;
    RestartBackoff server_restarts;
    RestartBackoff proxy_restarts;
    // Where the proxy's output goes; its last lines tell why it failed.
    ProxyLog proxy_log;
};
