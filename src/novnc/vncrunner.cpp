// The VNC runner: stores the password, starts x11vnc and the websockify proxy on free ports, and ends them.
#include "vncrunner.h"

#include "processtable.h"
#include "readiness.h"
#include "runprocesses.h"
#include "shell.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const std::string VncRunner::SETPASSWORD_COMMAND = "mkdir -p -m 700 ~/.vnc ; x11vnc -storepasswd {file}";
const std::string VncRunner::GET_DISPLAY = "printf '%s\\n' \"$DISPLAY\" |  sed -rn 's/.*(:[0-9]*).*/\\1/p'";
const std::string VncRunner::GET_PORT_LIST = "netstat -ltn";
const std::string VncRunner::AUTH_NOVNC =
    "x11vnc -norc -auth {auth} -display {0} -rfbport {port} -noipv6 -forever -noxdamage -repeat -localhost -shared "
    "{hooks} -rfbauth {file} -o ~/.vnc/x11vnc.log";
// Isolated (-I): nothing from the working directory, the user's site or
// PYTHON* variables; numpy is left out on purpose, so its warning is noise.
const std::string VncRunner::START_NOVNC =
    "/opt/nodrel/venvs/veskor-common/bin/python -I -W \"ignore:no 'numpy' module\" -m websockify --cert {cert} --ssl-only --web {web} {listen_port} "
    "127.0.0.1:{target_port}";
const std::string VncRunner::PS_COMMAND = "ps -aux | grep \"vnc\"";
const std::string VncRunner::CERT_PATH = "/usr/share/novnc/novnc.pem";
const std::string VncRunner::WEB_PATH = "/usr/share/novnc/";
const std::string VncRunner::AUTH_HOME = "~/.Xauthority";
// Expanded by the shell inside quotes, so the value cannot become syntax.
const std::string VncRunner::AUTH_ENVIRONMENT = "\"$XAUTHORITY\"";

static const char *const SERVER_LOG = "~/.vnc/x11vnc.log";

VncRunner VncRunner::get_object()
{
    return VncRunner();
}

std::string VncRunner::fill(std::string templ, const std::vector<std::pair<std::string, std::string>> &values)
{
    for (const auto &[key, value] : values) {
        for (size_t at = templ.find(key); at != std::string::npos; at = templ.find(key, at + value.size()))
            templ.replace(at, key.size(), value);
    }
    return templ;
}

std::string VncRunner::run_command(const std::string &command, const std::string *input)
{
    auto output = Shell::run(command, input);
    if (!output)
        throw BashException(command);
    return std::move(*output);
}

pid_t VncRunner::run_daemon_command(const std::string &command)
{
    return Shell::start(command);
}

std::string VncRunner::storing_answers(const std::string &new_password)
{
    // the password, its confirmation, and "yes" to replacing an earlier file
    return new_password + "\n" + new_password + "\ny\n";
}

std::string VncRunner::set_password(const std::string &new_password)
{
    begin_set_password(new_password);
    return finish_set_password();
}

void VncRunner::begin_set_password(const std::string &new_password)
{
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        throw NoHomeException();
    password = new_password;
    password_store.prepare();
    const std::string answers = storing_answers(password);
    storing_command = fill(SETPASSWORD_COMMAND, {{"{file}", password_file()}});
    storing = std::make_unique<Shell::Job>(storing_command, &answers);
}

std::string VncRunner::finish_set_password()
{
    if (!storing)
        return {};
    auto output = storing->finish();
    storing.reset();
    if (!output)
        throw BashException(storing_command);
    return std::move(*output);
}

void VncRunner::change_password(const std::string &new_password)
{
    // written beside the file and moved into place: the server reads it at
    // every login and must never find it half written
    password_store.clear_staged();
    const std::string answers = storing_answers(new_password);
    run_command(fill(SETPASSWORD_COMMAND, {{"{file}", PasswordFile::staged_shell_path()}}), &answers);
    password_store.commit_staged();
    password = new_password;
}

void VncRunner::guard_logins()
{
    front_door.open(WebRoot::run_directory_template("hooks"));
}

std::string VncRunner::password_file()
{
    return PasswordFile::shell_path();
}

std::string VncRunner::parse_display(const std::string &output)
{
    std::string name;
    for (char c : output) {
        if (c != '\n' && c != '\r')
            name += c;
    }
    if (name.size() < 2 || name.size() > 8 || name[0] != ':' || !text::is_decimal(name.substr(1)))
        return {};
    return name;
}

std::vector<int> VncRunner::parse_port_list(const std::string &output)
{
    return Ports::parse_listing(output);
}

std::string VncRunner::find_display()
{
    const std::string name = parse_display(run_command(GET_DISPLAY));
    if (name.empty())
        throw NoDisplayException();
    return name;
}

std::pair<int, int> VncRunner::get_free_ports()
{
    return choose_ports(run_command(GET_PORT_LIST));
}

std::pair<int, int> VncRunner::choose_ports(const std::string &listing)
{
    auto taken = parse_port_list(listing);
    const auto claimed = Ports::claimed_by_starting_servers({});
    taken.insert(taken.end(), claimed.begin(), claimed.end());
    taken.insert(taken.end(), ports_taken_meanwhile.begin(), ports_taken_meanwhile.end());
    for (;;) {
        pick_ports(taken);
        if (!reserved_vnc_port.take(vnc_port, true)) {
            taken.push_back(vnc_port);
            continue;
        }
        if (!reserved_web_port.take(web_port, false)) {
            taken.push_back(web_port);
            continue;
        }
        return {vnc_port, web_port};
    }
}

std::pair<int, int> VncRunner::pick_ports(const std::vector<int> &listed)
{
    const std::set<int> taken(listed.begin(), listed.end());
    while (taken.count(vnc_port))
        ++vnc_port;
    if (vnc_port >= FIRST_VNC_PORT + PORT_RANGE)
        throw StartFailedException("Нет свободного порта для сервера VNC в диапазоне " + std::to_string(FIRST_VNC_PORT) +
                                   "–" + std::to_string(FIRST_VNC_PORT + PORT_RANGE - 1) + ".");
    while (taken.count(web_port) || web_port == vnc_port)
        ++web_port;
    if (web_port >= FIRST_WEB_PORT + PORT_RANGE)
        throw StartFailedException("Нет свободного порта для прокси в диапазоне " + std::to_string(FIRST_WEB_PORT) + "–" +
                                   std::to_string(FIRST_WEB_PORT + PORT_RANGE - 1) + ".");
    return {vnc_port, web_port};
}

void VncRunner::check_certificate()
{
    // websockify reads its certificate only when a partner connects; a bad
    // one would show a password for a sharing nobody can reach.
    const std::string pem = ProcessTable::read_file(CERT_PATH);
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos || pem.find("PRIVATE KEY-----") == std::string::npos)
        throw StartFailedException("Сертификат прокси " + CERT_PATH + " отсутствует, недоступен или повреждён.");
}

const std::string &VncRunner::x_authority()
{
    // The session's own choice first, as for every X client (the window too);
    // a stale ~/.Xauthority left by ssh -X must not win over it.
    const char *environment_auth = std::getenv("XAUTHORITY");
    struct stat info {};
    const bool environment_auth_usable = environment_auth && ::stat(environment_auth, &info) == 0 &&
                                         S_ISREG(info.st_mode) && ::access(environment_auth, R_OK) == 0;
    return environment_auth_usable ? AUTH_ENVIRONMENT : AUTH_HOME;
}

void VncRunner::launch_server()
{
    pid_auth = run_daemon_command(fill(AUTH_NOVNC, {{"{auth}", x_authority()},
                                                    {"{0}", display},
                                                    {"{port}", std::to_string(vnc_port)},
                                                    {"{hooks}", front_door.opened() ? front_door.server_options() : ""},
                                                    {"{file}", password_file()}}));
    // held until the server's command line names the port, so that no
    // other run starting at this moment can take it in between
    reserved_vnc_port.release();
    if (pid_auth == 0)
        throw StartFailedException("Не удалось запустить процесс: " + std::string(std::strerror(errno)) + ".");
    server_watch.started();
}

void VncRunner::launch_proxy()
{
    pid_novnc = run_daemon_command(fill(START_NOVNC, {{"{cert}", CERT_PATH},
                                                      {"{web}", web_root.path()},
                                                      {"{listen_port}", std::to_string(web_port)},
                                                      {"{target_port}", std::to_string(vnc_port)}}));
    reserved_web_port.release();
    if (pid_novnc == 0)
        throw StartFailedException("Не удалось запустить процесс: " + std::string(std::strerror(errno)) + ".");
    proxy_watch.started();
}

void VncRunner::launch_servers()
{
    if (web_root.empty())
        web_root.create(WEB_PATH, CERT_PATH.substr(CERT_PATH.rfind('/') + 1)); // never the private key
    launch_server();
    launch_proxy();
}

long long VncRunner::supervise()
{
    switch (Supervisor::reap(pid_auth, server_watch, pid_novnc, proxy_watch)) {
    case Supervisor::GaveUp::Server:
        throw StartFailedException("Сервер x11vnc завершился и раз за разом не запускается снова. Подробности в журнале " +
                                   std::string(SERVER_LOG) + ".");
    case Supervisor::GaveUp::Proxy:
        throw StartFailedException("Прокси websockify завершился и раз за разом не запускается снова; его сообщения "
                                   "выведены выше.");
    case Supervisor::GaveUp::None:
        break;
    }
    if (!pid_auth && server_watch.due())
        launch_server();
    if (!pid_novnc && proxy_watch.due())
        launch_proxy();
    return Supervisor::sooner(server_watch, proxy_watch);
}

bool VncRunner::wait_until_ready()
{
    const std::string timeout = std::to_string(READY_TIMEOUT_MS / 1000);
    switch (Readiness(pid_auth, pid_novnc, vnc_port, web_port).wait(READY_TIMEOUT_MS, interrupt_fd)) {
    case Readiness::Outcome::Ready:
        return true;
    case Readiness::Outcome::ServerPortLost:
        ports_taken_meanwhile.push_back(vnc_port);
        return false;
    case Readiness::Outcome::ProxyPortLost:
        ports_taken_meanwhile.push_back(web_port);
        return false;
    case Readiness::Outcome::ServerFailed:
        throw StartFailedException("Сервер x11vnc не запустился на дисплее " + display + ". Подробности в журнале " +
                                   SERVER_LOG + ".");
    case Readiness::Outcome::ProxyFailed:
        throw StartFailedException("Прокси websockify не запустился на порту " + std::to_string(web_port) +
                                   "; его сообщения выведены выше.");
    case Readiness::Outcome::ServerTimedOut:
        throw StartFailedException("Сервер x11vnc не начал принимать подключения за " + timeout +
                                   " с. Подробности в журнале " + SERVER_LOG + ".");
    case Readiness::Outcome::ProxyTimedOut:
        throw StartFailedException("Прокси websockify не начал принимать подключения за " + timeout + " с.");
    case Readiness::Outcome::Interrupted:
        break;
    }
    throw InterruptedException();
}

void VncRunner::start_novnc(const std::function<void()> &while_starting)
{
    // the port listing runs while the display is looked up
    Shell::Job listing(GET_PORT_LIST);
    display = find_display();
    check_certificate();
    try {
        for (int attempt = 1;; ++attempt) {
            if (attempt == 1) {
                auto output = listing.finish();
                if (!output)
                    throw BashException(GET_PORT_LIST);
                choose_ports(*output);
            } else {
                get_free_ports();
            }
            launch_servers();
            if (attempt == 1 && while_starting)
                while_starting();
            bool ready = false;
            try {
                ready = wait_until_ready();
            } catch (const StartFailedException &) {
                // a server that could not start may only show that the
                // password could not be stored: that is the cause to tell
                finish_set_password();
                throw;
            }
            if (ready) {
                finish_set_password();
                return;
            }
            stop_started();
            if (attempt == START_ATTEMPTS)
                throw StartFailedException("Не удалось занять свободные порты: их раз за разом занимают другие программы.");
        }
    } catch (...) {
        storing.reset();
        stop_started();
        web_root.remove();
        throw;
    }
}

void VncRunner::stop_started()
{
    reserved_vnc_port.release();
    reserved_web_port.release();
    end_run_processes();
}

void VncRunner::end_run_processes()
{
    RunProcesses(pid_auth, pid_novnc).end_all();
    pid_auth = 0;
    pid_novnc = 0;
}

void VncRunner::kill_vnc_processes()
{
    end_run_processes();
    web_root.remove();
    PasswordFile::remove_stale();

    RunProcesses(0, 0).end_listed(run_command(PS_COMMAND));
}

std::vector<std::string> VncRunner::get_active_users()
{
    std::vector<std::string> users;
    for (const auto &line : text::split_lines(run_command(PS_COMMAND))) {
        if (line.find("grep") == std::string::npos)
            users.push_back(line.substr(0, line.find(' ')));
    }
    return users;
}

bool VncRunner::is_started()
{
    const char *login = ::getlogin();
    if (!login)
        return false;
    const auto users = get_active_users();
    return std::find(users.begin(), users.end(), login) != users.end();
}
