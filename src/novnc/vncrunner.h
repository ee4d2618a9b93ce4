// The VNC runner: stores the password, starts x11vnc and the websockify proxy on free ports, and ends them.
#pragma once

#include "frontdoor.h"
#include "passwordfile.h"
#include "ports.h"
#include "shell.h"
#include "supervisor.h"
#include "webroot.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Outside programs run through /bin/sh command lines; the mechanics of each
// step live in the helpers it names.
class VncRunner {
public:
    struct BashException : std::runtime_error {
        explicit BashException(const std::string &command)
            : std::runtime_error("Команда " + command + " завершилась с ошибкой.")
        {
        }
    };
    struct NoDisplayException : std::runtime_error {
        NoDisplayException() : std::runtime_error("Нет доступа к дисплэю.") {}
    };
    struct SessionAlreadyExistsException : std::runtime_error {
        SessionAlreadyExistsException() : std::runtime_error("Сессия данного пользователя уже запущена") {}
    };
    // The sharing could not be brought up; the message says what failed.
    struct StartFailedException : std::runtime_error {
        explicit StartFailedException(const std::string &message) : std::runtime_error(message) {}
    };
    // A signal arrived on the interrupt descriptor while starting.
    struct InterruptedException : std::runtime_error {
        InterruptedException() : std::runtime_error("Запуск прерван сигналом.") {}
    };
    // HOME is needed for ~/.vnc; without it the shell would write elsewhere.
    struct NoHomeException : std::runtime_error {
        NoHomeException() : std::runtime_error("Не задан домашний каталог пользователя (переменная HOME).") {}
    };

    // The password goes to x11vnc on standard input, never on a command line.
    static const std::string SETPASSWORD_COMMAND;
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

    std::string password;
    int vnc_port = FIRST_VNC_PORT;
    int web_port = FIRST_WEB_PORT;
    pid_t pid_auth = 0;
    pid_t pid_novnc = 0;
    // Private web root served by the proxy; empty while none exists.
    WebRoot web_root;
    // Readable when the start is to be abandoned; -1 for none.
    int interrupt_fd = -1;
    // Admits or refuses each connection before its password, once
    // guard_logins() has opened it.
    FrontDoor front_door;

    VncRunner() = default;
    VncRunner(const VncRunner &) = delete;
    VncRunner &operator=(const VncRunner &) = delete;

    static VncRunner get_object();

    // Runs through /bin/sh -c, feeding `input` to standard input when given.
    // With input, standard error is held back and shown only on failure.
    static std::string run_command(const std::string &command, const std::string *input = nullptr);
    static pid_t run_daemon_command(const std::string &command);

    static std::string fill(std::string templ, const std::vector<std::pair<std::string, std::string>> &values);

    std::string set_password(const std::string &new_password);
    // Starts storing the password and returns at once; start_novnc() waits
    // for the store before it returns, so the file is complete before
    // anyone is told where to connect. The server reads the file at every
    // login, so the two may overlap.
    void begin_set_password(const std::string &new_password);
    // The run's password file, as the shell names it.
    static std::string password_file();
    // Returns once both listeners are confirmed. `while_starting` runs after
    // the two servers were launched and before their listeners are awaited.
    void start_novnc(const std::function<void()> &while_starting = {});
    std::pair<int, int> get_free_ports();
    // The same from a listing already taken.
    std::pair<int, int> choose_ports(const std::string &listing);
    // Moves the two ports past the listed ones; throws when a range runs out.
    std::pair<int, int> pick_ports(const std::vector<int> &taken);
    void kill_vnc_processes();
    // Has the server ask the front door before each password; the caller
    // must then answer front_door's events while the sharing runs.
    void guard_logins();
    // Replaces the password of the running sharing at once.
    void change_password(const std::string &new_password);
    // While the sharing runs: reaps ended children and starts a server or
    // the proxy again after a pause. Returns the milliseconds until it wants
    // to run again (-1: not before another child ends); throws
    // StartFailedException once one of them keeps failing.
    long long supervise();

    std::vector<std::string> get_active_users();
    bool is_started();

    // Display name from GET_DISPLAY's output: ":" and digits, or empty.
    static std::string parse_display(const std::string &output);
    // TCP ports listened on, from `netstat -ltn` lines.
    static std::vector<int> parse_port_list(const std::string &output);

private:
    // What x11vnc -storepasswd reads on standard input for `new_password`.
    static std::string storing_answers(const std::string &new_password);
    // The store begun by begin_set_password(): its output, or BashException.
    std::string finish_set_password();
    std::string find_display();
    static void check_certificate();
    // The X authority the server is given.
    static const std::string &x_authority();
    void launch_servers();
    void launch_server();
    void launch_proxy();
    // True when both listeners are up; false when one of the servers gave up
    // because another program took its port first.
    bool wait_until_ready();
    // Ends what this start launched; used before a retry and on failure.
    void stop_started();
    // Ends the run's processes and leftovers of dead runs.
    void end_run_processes();

    // Ports that another program took between a scan and a start.
    std::vector<int> ports_taken_meanwhile;
    // Held from the choice of the ports until the servers take them over.
    Ports::Reservation reserved_vnc_port;
    Ports::Reservation reserved_web_port;
    PasswordFile password_store;
    std::unique_ptr<Shell::Job> storing;
    std::string storing_command;
    // The display name the server is started on.
    std::string display;
    Supervisor server_watch;
    Supervisor proxy_watch;
};
