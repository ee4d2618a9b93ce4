#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Does all outside work of a sharing: stores the VNC password, finds the
// display and free ports, starts x11vnc and the websockify proxy, and ends
// them again. Everything runs through /bin/sh command lines.
class VncRunner {
public:
    struct BashException : std::runtime_error {
        explicit BashException(const std::string &command);
    };
    struct NoDisplayException : std::runtime_error {
        NoDisplayException();
    };
    struct SessionAlreadyExistsException : std::runtime_error {
        SessionAlreadyExistsException();
    };
    // The sharing could not be brought up; the message says what failed.
    struct StartFailedException : std::runtime_error {
        explicit StartFailedException(const std::string &message);
    };
    // A signal arrived on the interrupt descriptor while starting.
    struct InterruptedException : std::runtime_error {
        InterruptedException();
    };
    // HOME is needed for ~/.vnc; without it the shell would write elsewhere.
    struct NoHomeException : std::runtime_error {
        NoHomeException();
    };

    // The password goes to x11vnc on standard input, never on a command line.
    static const std::string SETPASSWORD_COMMAND;
    static const std::string PASSWORD_FILE;
    static const std::string GET_DISPLAY;
    static const std::string GET_PORT_LIST;
    static const std::string AUTH_NOVNC;
    static const std::string START_NOVNC;
    static const std::string PS_COMMAND;
    static const std::string CERT_PATH;
    static const std::string WEB_PATH;
    static const std::string AUTH_HOME;
    static const std::string AUTH_ENVIRONMENT;

    static constexpr int FIRST_VNC_PORT = 5900;
    static constexpr int FIRST_WEB_PORT = 6080;
    // Ports tried from each first port before giving up.
    static constexpr int PORT_RANGE = 100;
    // Listeners that went to another program between scan and start.
    static constexpr int START_ATTEMPTS = 10;
    static constexpr int READY_TIMEOUT_MS = 30000;
    // How long the run's processes may take to end on SIGTERM before SIGKILL.
    static constexpr int TERMINATE_GRACE_MS = 1000;
    static constexpr int END_TIMEOUT_MS = 3000;
    // Name of the environment entry that marks the run's background commands.
    static const char *const RUN_MARK;

    std::string password;
    int vnc_port = FIRST_VNC_PORT;
    int web_port = FIRST_WEB_PORT;
    pid_t pid_auth = 0;
    pid_t pid_novnc = 0;
    // Private web root served by the proxy; empty while none exists.
    std::string web_root;
    // Readable when the start is to be abandoned; -1 for none.
    int interrupt_fd = -1;

    VncRunner() = default;
    VncRunner(const VncRunner &) = delete;
    VncRunner &operator=(const VncRunner &) = delete;
    ~VncRunner();

    static VncRunner get_object();

    // Runs through /bin/sh -c, feeding `input` to standard input when given.
    // With input, standard error is held back and shown only on failure.
    static std::string run_command(const std::string &command, const std::string *input = nullptr);
    static pid_t run_daemon_command(const std::string &command);

    static std::string fill(std::string templ, const std::vector<std::pair<std::string, std::string>> &values);

    std::string set_password(const std::string &new_password);
    // The run's password file, as the shell names it.
    static std::string password_file();
    // Returns once both listeners are confirmed. `while_starting` runs after
    // the two servers were launched and before their listeners are awaited.
    void start_novnc(const std::function<void()> &while_starting = {});
    std::pair<int, int> get_free_ports();
    // Moves the two ports past the listed ones; throws when a range runs out.
    std::pair<int, int> pick_ports(const std::vector<int> &taken);
    void kill_vnc_processes();

    std::vector<std::string> get_active_users();
    bool is_started();

    // Display name from GET_DISPLAY's output: ":" and digits, or empty.
    static std::string parse_display(const std::string &output);
    // TCP ports listened on, from `netstat -ltn` lines.
    static std::vector<int> parse_port_list(const std::string &output);

private:
    std::string find_display();
    static void check_certificate();
    static std::vector<int> ports_claimed_by_starting_servers(const std::vector<pid_t> &except);
    void launch_servers(const std::string &display);
    // True when both listeners are up; false when one of the servers gave up
    // because another program took its port first.
    bool wait_until_ready(const std::string &display);
    // Ends what this start launched; used before a retry and on failure.
    void stop_started();
    bool port_taken_by_others(int port) const;
    void remove_web_root();
    void remove_password_files();
    void make_web_root();
    bool is_ours_to_end(pid_t pid) const;
    // Ports that another program took between a scan and a start.
    std::vector<int> ports_taken_meanwhile;
    // Sockets bound to the chosen ports until the servers take them over.
    int reserved_vnc_port = -1;
    int reserved_web_port = -1;
    static int reserve_port(int port, bool loopback);
    void release_reserved_ports();
    // Kills the run's processes and leftovers of dead runs until none is left.
    void end_run_processes();
};
