// The VNC runner: stores the password, starts x11vnc and the websockify proxy on free ports, keeps them running, and ends them.
#pragma once

#include "display.h"
#include "frontdoor.h"
#include "passwordfile.h"
#include "ports.h"
#include "proxycertificate.h"
#include "restartbackoff.h"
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
    using BashException = Shell::CommandFailedException;
    using NoDisplayException = Display::NoDisplayException;
    struct SessionAlreadyExistsException : std::runtime_error {
        SessionAlreadyExistsException() : std::runtime_error("Сессия данного пользователя уже запущена") {}
    };
    // The sharing could not be brought up or kept up; the message says why.
    struct StartFailedException : std::runtime_error {
        explicit StartFailedException(const std::string &message) : std::runtime_error(message) {}
    };
    // A signal arrived on the interrupt descriptor while starting.
    struct InterruptedException : std::runtime_error {
        InterruptedException() : std::runtime_error("Запуск прерван сигналом.") {}
    };

    static constexpr int FIRST_VNC_PORT = 5900;
    static constexpr int FIRST_WEB_PORT = 6080;
    // Ports tried from each first port before giving up.
    static constexpr int PORT_RANGE = 100;
    // Listeners that went to another program between scan and start.
    static constexpr int START_ATTEMPTS = 10;
    static constexpr int READY_TIMEOUT_MS = 30000;

    // What partners may do once logged in: act on the desktop, only watch
    // (the server discards their input), or watch until the user lets them act.
    enum class PartnerInput { Control, ViewOnly, AskFirst };

    std::string password;
    PartnerInput partner_input = PartnerInput::Control;
    int vnc_port = FIRST_VNC_PORT;
    int web_port = FIRST_WEB_PORT;
    pid_t pid_auth = 0;
    pid_t pid_novnc = 0;
    // Private web root served by the proxy; empty while none exists.
    WebRoot web_root;
    // The user's own certificate and key for the proxy; ready after start_novnc().
    ProxyCertificate certificate;

    VncRunner() = default;
    VncRunner(const VncRunner &) = delete;
    VncRunner &operator=(const VncRunner &) = delete;

    static VncRunner get_object();

    // Runs through /bin/sh -c, feeding `input` to standard input when given.
    // With input, standard error is held back and shown only on failure.
    static std::string run_command(const std::string &command, const std::string *input = nullptr);
    static pid_t run_daemon_command(const std::string &command);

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
    std::pair<int, int> get_free_ports();
    // Moves the two ports past the listed ones; throws when a range runs out.
    std::pair<int, int> pick_ports(const std::vector<int> &taken);
    void kill_vnc_processes();

    // Has the server ask the front door before each password (before
    // start_novnc); the caller then answers the events while the sharing runs.
    void guard_logins() { front_door.open(); }
    // Readable when the front door has news; -1 while logins are not guarded.
    int events_fd() const { return front_door.events_fd(); }
    std::vector<FrontDoor::News> handle_events(long long now_ms) { return front_door.handle_events(now_ms); }
    // Lets one logged-in partner act on the desktop, or only watch; the
    // server is told at once. False for a client id that is not x11vnc's.
    bool set_partner_control(const std::string &client, bool allowed);
    // Ends a partner's connection at once; its address is not let in again
    // for the rest of the run.
    bool disconnect_partner(const std::string &client, long long now_ms)
    {
        return front_door.disconnect(client, now_ms);
    }
    // While the sharing runs: reaps ended children and starts a server or
    // the proxy again after a pause, and holds the proxy's connections to
    // their limits. Returns the milliseconds until it wants to run again
    // (-1: not before another child ends); throws StartFailedException once
    // one of the servers keeps failing.
    long long supervise(long long now_ms);

    std::vector<std::string> get_active_users();
    bool is_started();

private:
    // Scans from `listing`, and holds the chosen ports until the servers take them.
    std::pair<int, int> choose_ports(const std::string &listing);
    void launch_sharing(long long now_ms);
    void launch_vnc_server(long long now_ms);
    void launch_proxy(long long now_ms);
    // True when both listeners are up; false when one of the servers gave up
    // because another program took its port first.
    bool wait_until_ready(int interrupt_fd);
    // Ends what this start launched; used before a retry and on failure.
    void stop_started();
    void end_run_processes();

    // Ports that another program took between a scan and a start.
    std::vector<int> ports_taken_meanwhile;
    Ports::Reservation reserved_vnc_port;
    Ports::Reservation reserved_web_port;
    PasswordFile password_store;
    FrontDoor front_door;
    // The display name the server is started on.
    std::string display;
    RestartBackoff server_restarts;
    RestartBackoff proxy_restarts;
};
