#include "vncrunner.h"

#include "processtable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <map>
#include <set>
#include <sstream>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

const std::string VncRunner::SETPASSWORD_COMMAND = "mkdir -p -m 700 ~/.vnc ; x11vnc -storepasswd {file}";
// One file a run: concurrent runs of one user must not share a password.
const std::string VncRunner::PASSWORD_FILE = "~/.vnc/paswd-{run}";
const std::string VncRunner::GET_DISPLAY = "printf '%s\\n' \"$DISPLAY\" |  sed -rn 's/.*(:[0-9]*).*/\\1/p'";
const std::string VncRunner::GET_PORT_LIST = "netstat -ltn";
const std::string VncRunner::AUTH_NOVNC =
    "x11vnc -auth {auth} -display {0} -rfbport {port} -noipv6 -forever -loop -noxdamage -repeat -localhost -shared "
    "-rfbauth {file} -o ~/.vnc/x11vnc.log";
const std::string VncRunner::START_NOVNC =
    "/opt/nodrel/venvs/veskor-common/bin/python -m websockify --cert {cert} --ssl-only --web {web} {listen_port} "
    "127.0.0.1:{target_port}";
const std::string VncRunner::PS_COMMAND = "ps -aux | grep \"vnc\"";
const std::string VncRunner::CERT_PATH = "/usr/share/novnc/novnc.pem";
const std::string VncRunner::WEB_PATH = "/usr/share/novnc/";
const std::string VncRunner::AUTH_HOME = "~/.Xauthority";
// Expanded by the shell inside quotes, so the value cannot become syntax.
const std::string VncRunner::AUTH_ENVIRONMENT = "\"$XAUTHORITY\"";
const char *const VncRunner::RUN_MARK = "VESKOR_SHARE_RUN";

static const char *const SERVER_LOG = "~/.vnc/x11vnc.log";

VncRunner::BashException::BashException(const std::string &command)
    : std::runtime_error("Команда " + command + " завершилась с ошибкой.")
{
}

VncRunner::NoDisplayException::NoDisplayException() : std::runtime_error("Нет доступа к дисплэю.") {}

VncRunner::SessionAlreadyExistsException::SessionAlreadyExistsException()
    : std::runtime_error("Сессия данного пользователя уже запущена")
{
}

VncRunner::StartFailedException::StartFailedException(const std::string &message) : std::runtime_error(message) {}

VncRunner::InterruptedException::InterruptedException() : std::runtime_error("Запуск прерван сигналом.") {}

VncRunner::NoHomeException::NoHomeException()
    : std::runtime_error("Не задан домашний каталог пользователя (переменная HOME).")
{
}

namespace {

// Marks every background command with the launcher's pid and start time, so
// that a later clean-up can tell a live run's processes from leftovers.
const std::string &own_run_mark()
{
    static const std::string mark = [] {
        ProcessTable::Status self;
        ProcessTable::read_status(::getpid(), self);
        return std::to_string(::getpid()) + ":" + std::to_string(self.start_time);
    }();
    return mark;
}

bool launcher_alive(const std::string &mark)
{
    const auto colon = mark.find(':');
    if (colon == std::string::npos)
        return false;
    const pid_t pid = static_cast<pid_t>(std::strtol(mark.c_str(), nullptr, 10));
    const unsigned long long start = std::strtoull(mark.c_str() + colon + 1, nullptr, 10);
    ProcessTable::Status status;
    return pid > 0 && ProcessTable::read_status(pid, status) && status.start_time == start && status.state != 'Z';
}

void close_descriptors_from(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

struct ChildSetup {
    int stdin_fd = -1;  // -1 keeps the launcher's
    int stdout_fd = -1;
    int stderr_fd = -1;
    int death_signal = 0;
    char *const *envp = environ;
};

// fork and exec of /bin/sh -c; between the two only async-signal-safe calls,
// since the toolkit may already run threads of its own.
pid_t spawn_shell(const std::string &command, const ChildSetup &setup)
{
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;

    if (setup.death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, setup.death_signal) != 0 || ::getppid() != parent)
            ::_exit(127);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if ((setup.stdin_fd >= 0 && ::dup2(setup.stdin_fd, 0) < 0) ||
        (setup.stdout_fd >= 0 && ::dup2(setup.stdout_fd, 1) < 0) ||
        (setup.stderr_fd >= 0 && ::dup2(setup.stderr_fd, 2) < 0))
        ::_exit(127);
    close_descriptors_from(3);
    ::execve("/bin/sh", const_cast<char *const *>(argv), setup.envp);
    ::_exit(127);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Writes all of `data`; a reader that went away is not an error here, its
// exit status tells.
void write_all_ignoring_pipe(int fd, const std::string &data)
{
    sigset_t pipe_signal, previous;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    size_t done = 0;
    bool broken = false;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            broken = errno == EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (broken) {
        const timespec zero{};
        while (::sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

long long monotonic_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool is_decimal(const std::string &text)
{
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// Directory for the private web root: the user's runtime directory when its
// path is plain enough to stand unquoted in a command line.
std::string private_base_directory()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && std::strlen(runtime) < 200 &&
        std::all_of(runtime, runtime + std::strlen(runtime),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-", c); }) &&
        ::access(runtime, W_OK | X_OK) == 0)
        return runtime;
    return "/tmp";
}

// Sockets held by the processes of `family`. A child that has not yet
// reached exec still holds copies of the launcher's descriptors; those are
// the launcher's, not the server's.
std::set<unsigned long> sockets_of(const std::vector<pid_t> &family)
{
    auto inodes = ProcessTable::socket_inodes(family);
    for (unsigned long own : ProcessTable::socket_inodes({::getpid()}))
        inodes.erase(own);
    return inodes;
}

bool listens_on(const std::vector<ProcessTable::Listener> &listeners, int port)
{
    return std::any_of(listeners.begin(), listeners.end(), [&](const ProcessTable::Listener &l) { return l.port == port; });
}

bool has_listener(const std::vector<ProcessTable::Listener> &listeners, int port, const std::set<unsigned long> &inodes,
                  bool loopback_only)
{
    return std::any_of(listeners.begin(), listeners.end(), [&](const ProcessTable::Listener &l) {
        return l.port == port && inodes.count(l.inode) && (!loopback_only || ProcessTable::is_ipv4_loopback(l));
    });
}

} // namespace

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
    int out[2] = {-1, -1}, in[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int *fd : {&out[0], &out[1], &in[0], &in[1], &err[0], &err[1]})
            close_fd(*fd);
    };
    if (::pipe2(out, O_CLOEXEC) != 0 || (input && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))) {
        close_all();
        throw BashException(command);
    }
    ChildSetup setup;
    setup.stdout_fd = out[1];
    setup.stdin_fd = in[0];
    setup.stderr_fd = err[1];
    const pid_t pid = spawn_shell(command, setup);
    close_fd(out[1]);
    close_fd(in[0]);
    close_fd(err[1]);
    if (pid < 0) {
        close_all();
        throw BashException(command);
    }
    if (input) {
        write_all_ignoring_pipe(in[1], *input);
        close_fd(in[1]);
    }

    std::string output, errors;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = input ? 2 : 1;
    while (open_count > 0) {
        if (::poll(fds, input ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < (input ? 2 : 1); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? output : errors).append(buffer, static_cast<size_t>(n));
        }
    }
    close_all();
    const int status = wait_for(pid);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (!errors.empty())
            write_all_ignoring_pipe(2, errors);
        throw BashException(command);
    }
    return output;
}

pid_t VncRunner::run_daemon_command(const std::string &command)
{
    // The run's mark joins the launcher's environment.
    std::vector<std::string> entries;
    const std::string prefix = std::string(RUN_MARK) + "=";
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            entries.emplace_back(*entry);
    }
    entries.push_back(prefix + own_run_mark());
    std::vector<char *> envp;
    for (auto &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    ChildSetup setup;
    setup.stdout_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    setup.envp = envp.data();
    // A launcher that dies without its clean-up takes its commands along;
    // websockify ends its per-connection children on SIGTERM.
    setup.death_signal = SIGTERM;
    // exec: the recorded id is the program's own, not a shell waiting for it.
    const pid_t pid = spawn_shell("exec " + command, setup);
    close_fd(setup.stdout_fd);
    return pid < 0 ? 0 : pid;
}

std::string VncRunner::set_password(const std::string &new_password)
{
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        throw NoHomeException();
    password = new_password;
    // password, its confirmation, and "yes" to replacing an earlier file
    const std::string answers = password + "\n" + password + "\ny\n";
    return run_command(fill(SETPASSWORD_COMMAND, {{"{file}", password_file()}}), &answers);
}

std::string VncRunner::password_file()
{
    return fill(PASSWORD_FILE, {{"{run}", std::to_string(::getpid())}});
}

void VncRunner::remove_password_files()
{
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        return;
    const std::string directory = std::string(home) + "/.vnc";
    const std::string prefix = PASSWORD_FILE.substr(PASSWORD_FILE.rfind('/') + 1, PASSWORD_FILE.find('{') - PASSWORD_FILE.rfind('/') - 1);
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || !is_decimal(name.substr(prefix.size())))
            continue;
        // this run's file, and those of runs that ended without their clean-up
        const std::string pid = name.substr(prefix.size());
        if (pid == std::to_string(::getpid()) || ::access(("/proc/" + pid).c_str(), F_OK) != 0)
            ::unlink((directory + "/" + name).c_str());
    }
    ::closedir(dir);
}

std::string VncRunner::parse_display(const std::string &output)
{
    std::string name;
    for (char c : output) {
        if (c != '\n' && c != '\r')
            name += c;
    }
    if (name.size() < 2 || name.size() > 8 || name[0] != ':' || !is_decimal(name.substr(1)))
        return {};
    return name;
}

std::vector<int> VncRunner::parse_port_list(const std::string &output)
{
    std::vector<int> ports;
    for (const auto &line : split_lines(output)) {
        std::istringstream fields(line);
        std::string proto, receive_queue, send_queue, local, foreign, state;
        if (!(fields >> proto >> receive_queue >> send_queue >> local >> foreign >> state) || state != "LISTEN")
            continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        const std::string port = local.substr(colon + 1);
        if (is_decimal(port) && std::stoi(port) <= 65535)
            ports.push_back(std::stoi(port));
    }
    return ports;
}

std::string VncRunner::find_display()
{
    const std::string display = parse_display(run_command(GET_DISPLAY));
    if (display.empty())
        throw NoDisplayException();
    return display;
}

std::pair<int, int> VncRunner::get_free_ports()
{
    auto taken = parse_port_list(run_command(GET_PORT_LIST));
    const auto claimed = ports_claimed_by_starting_servers({});
    taken.insert(taken.end(), claimed.begin(), claimed.end());
    taken.insert(taken.end(), ports_taken_meanwhile.begin(), ports_taken_meanwhile.end());
    // Holding the chosen ports until the servers start makes the kernel
    // settle which of several runs starting at once gets a port.
    for (;;) {
        pick_ports(taken);
        release_reserved_ports();
        reserved_vnc_port = reserve_port(vnc_port, true);
        if (reserved_vnc_port < 0) {
            taken.push_back(vnc_port);
            continue;
        }
        reserved_web_port = reserve_port(web_port, false);
        if (reserved_web_port < 0) {
            taken.push_back(web_port);
            continue;
        }
        return {vnc_port, web_port};
    }
}

int VncRunner::reserve_port(int port, bool loopback)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void VncRunner::release_reserved_ports()
{
    close_fd(reserved_vnc_port);
    close_fd(reserved_web_port);
}

VncRunner::~VncRunner()
{
    release_reserved_ports();
}

std::vector<int> VncRunner::ports_claimed_by_starting_servers(const std::vector<pid_t> &except)
{
    // Another run that started a moment ago may not listen yet; its command
    // lines already name its ports.
    std::vector<int> ports;
    for (pid_t pid : ProcessTable::all_pids()) {
        if (std::find(except.begin(), except.end(), pid) != except.end())
            continue;
        // Words of the command line; a shell about to exec a server holds
        // the server's whole line in one argument.
        std::string command_line = ProcessTable::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        std::istringstream stream(command_line);
        const std::vector<std::string> words{std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
        const bool proxy = std::find(words.begin(), words.end(), "websockify") != words.end();
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i - 1] == "-rfbport" && is_decimal(words[i]))
                ports.push_back(std::stoi(words[i]));
            if (proxy) {
                // the listening port, and the target after its colon
                const std::string &word = words[i];
                const auto colon = word.rfind(':');
                if (is_decimal(word))
                    ports.push_back(std::stoi(word));
                else if (colon != std::string::npos && is_decimal(word.substr(colon + 1)))
                    ports.push_back(std::stoi(word.substr(colon + 1)));
            }
        }
    }
    return ports;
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

void VncRunner::make_web_root()
{
    DIR *client = ::opendir(WEB_PATH.c_str());
    if (!client)
        throw StartFailedException("Клиент noVNC не найден в " + WEB_PATH + ".");
    std::string root = private_base_directory() + "/veskor-share-XXXXXX";
    if (!::mkdtemp(root.data())) {
        const int error = errno;
        ::closedir(client);
        throw StartFailedException("Не удалось создать каталог для клиента noVNC: " + std::string(std::strerror(error)) +
                                   ".");
    }
    web_root = root;
    // Everything the client needs, but never the proxy's private key.
    const std::string key_name = CERT_PATH.substr(CERT_PATH.rfind('/') + 1);
    bool linked = true;
    while (dirent *entry = ::readdir(client)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == key_name)
            continue;
        if (::symlink((WEB_PATH + name).c_str(), (root + "/" + name).c_str()) != 0)
            linked = false;
    }
    ::closedir(client);
    if (!linked) {
        remove_web_root();
        throw StartFailedException("Не удалось подготовить каталог для клиента noVNC.");
    }
}

void VncRunner::remove_web_root()
{
    if (web_root.empty())
        return;
    if (DIR *dir = ::opendir(web_root.c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((web_root + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(web_root.c_str());
    web_root.clear();
}

void VncRunner::check_certificate()
{
    // websockify reads its certificate only when a partner connects; a bad
    // one would show a password for a sharing nobody can reach.
    const std::string pem = ProcessTable::read_file(CERT_PATH);
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos || pem.find("PRIVATE KEY-----") == std::string::npos)
        throw StartFailedException("Сертификат прокси " + CERT_PATH + " отсутствует, недоступен или повреждён.");
}

void VncRunner::launch_servers(const std::string &display)
{
    if (web_root.empty())
        make_web_root();
    const char *home = std::getenv("HOME");
    const char *environment_auth = std::getenv("XAUTHORITY");
    struct stat info {};
    const bool home_auth_exists = home && ::stat((std::string(home) + "/.Xauthority").c_str(), &info) == 0;
    const bool environment_auth_usable = environment_auth && ::stat(environment_auth, &info) == 0 &&
                                         S_ISREG(info.st_mode) && ::access(environment_auth, R_OK) == 0;
    const std::string &auth = !home_auth_exists && environment_auth_usable ? AUTH_ENVIRONMENT : AUTH_HOME;

    close_fd(reserved_vnc_port);
    pid_auth = run_daemon_command(fill(AUTH_NOVNC, {{"{auth}", auth},
                                                    {"{0}", display},
                                                    {"{port}", std::to_string(vnc_port)},
                                                    {"{file}", password_file()}}));
    close_fd(reserved_web_port);
    pid_novnc = run_daemon_command(fill(START_NOVNC, {{"{cert}", CERT_PATH},
                                                      {"{web}", web_root},
                                                      {"{listen_port}", std::to_string(web_port)},
                                                      {"{target_port}", std::to_string(vnc_port)}}));
    if (pid_auth == 0 || pid_novnc == 0)
        throw StartFailedException("Не удалось запустить процесс: " + std::string(std::strerror(errno)) + ".");
}

bool VncRunner::port_taken_by_others(int port) const
{
    auto ours = ProcessTable::family_of(pid_auth);
    const auto proxy = ProcessTable::family_of(pid_novnc);
    ours.insert(ours.end(), proxy.begin(), proxy.end());
    const auto inodes = sockets_of(ours);
    // another run's reservation counts: it is bound, if not yet listening
    const auto listeners = ProcessTable::tcp_listeners(true);
    const auto claimed = ports_claimed_by_starting_servers(ours);
    return std::find(claimed.begin(), claimed.end(), port) != claimed.end() ||
           std::any_of(listeners.begin(), listeners.end(),
                       [&](const ProcessTable::Listener &l) { return l.port == port && !inodes.count(l.inode); });
}

bool VncRunner::wait_until_ready(const std::string &display)
{
    const std::string server_failed = "Сервер x11vnc не запустился на дисплее " + display +
                                      ". Подробности в журнале " + SERVER_LOG + ".";
    const std::string proxy_failed =
        "Прокси websockify не запустился на порту " + std::to_string(web_port) + "; его сообщения выведены выше.";
    const long long deadline = monotonic_ms() + READY_TIMEOUT_MS;
    pid_t first_worker = 0;
    bool server_ready = false, proxy_ready = false;
    // A server that gave up because another program took its port: that
    // port is passed over on the next attempt.
    const auto lost_port = [&](int port) {
        if (!port_taken_by_others(port))
            return false;
        ports_taken_meanwhile.push_back(port);
        return true;
    };
    for (;;) {
        int status = 0;
        if (!proxy_ready && ::waitpid(pid_novnc, &status, WNOHANG) == pid_novnc) {
            pid_novnc = 0;
            if (lost_port(web_port))
                return false;
            throw StartFailedException(proxy_failed);
        }
        if (::waitpid(pid_auth, &status, WNOHANG) == pid_auth) {
            pid_auth = 0;
            if (!server_ready && lost_port(vnc_port))
                return false;
            throw StartFailedException(server_failed);
        }
        const auto listeners = ProcessTable::tcp_listeners();
        if (!server_ready) {
            // Under -loop the recorded process only restarts the working
            // server it forks; the first one ending means the start failed.
            const auto server = ProcessTable::family_of(pid_auth);
            if (!first_worker && server.size() > 1)
                first_worker = server[1];
            // who owns a listener is looked up only once one shows
            server_ready = listens_on(listeners, vnc_port) && has_listener(listeners, vnc_port, sockets_of(server), true);
            if (!server_ready && first_worker && !ProcessTable::is_running(first_worker)) {
                if (lost_port(vnc_port))
                    return false;
                throw StartFailedException(server_failed);
            }
        }
        if (!proxy_ready && listens_on(listeners, web_port))
            proxy_ready = has_listener(listeners, web_port, sockets_of(ProcessTable::family_of(pid_novnc)), false);
        if (server_ready && proxy_ready)
            return true;
        if (monotonic_ms() > deadline)
            throw StartFailedException(
                !server_ready ? "Сервер x11vnc не начал принимать подключения за " +
                                    std::to_string(READY_TIMEOUT_MS / 1000) + " с. Подробности в журнале " + SERVER_LOG + "."
                              : "Прокси websockify не начал принимать подключения за " +
                                    std::to_string(READY_TIMEOUT_MS / 1000) + " с.");
        pollfd interrupt{interrupt_fd, POLLIN, 0};
        if (::poll(&interrupt, interrupt_fd >= 0 ? 1 : 0, 5) > 0)
            throw InterruptedException();
    }
}

void VncRunner::start_novnc(const std::function<void()> &while_starting)
{
    const std::string display = find_display();
    check_certificate();
    try {
        for (int attempt = 1;; ++attempt) {
            get_free_ports();
            launch_servers(display);
            if (attempt == 1 && while_starting)
                while_starting();
            if (wait_until_ready(display))
                return;
            stop_started();
            if (attempt == START_ATTEMPTS)
                throw StartFailedException("Не удалось занять свободные порты: их раз за разом занимают другие программы.");
        }
    } catch (...) {
        stop_started();
        remove_web_root();
        throw;
    }
}

void VncRunner::stop_started()
{
    release_reserved_ports();
    end_run_processes();
    pid_auth = 0;
    pid_novnc = 0;
}

bool VncRunner::is_ours_to_end(pid_t pid) const
{
    if (pid == pid_auth || pid == pid_novnc)
        return pid > 0;
    ProcessTable::Status status;
    if (pid == ::getpid() || !ProcessTable::read_status(pid, status) || status.uid != ::geteuid())
        return false;
    const std::string mark = ProcessTable::environment_value(pid, RUN_MARK);
    if (mark.empty())
        return false;
    if (mark == own_run_mark())
        return true;
    // A command of another run: spared while its launcher lives.
    if (launcher_alive(mark))
        return false;
    const auto ancestors = ProcessTable::ancestors_of(::getpid());
    return std::find(ancestors.begin(), ancestors.end(), pid) == ancestors.end();
}

void VncRunner::end_run_processes()
{
    // The recorded ones are reaped even when they already ended by themselves.
    std::set<pid_t> killed;
    for (pid_t pid : {pid_auth, pid_novnc}) {
        if (pid > 0)
            killed.insert(pid);
    }
    std::set<pid_t> asked;
    const long long start = monotonic_ms();
    for (;;) {
        std::map<pid_t, pid_t> victims; // pid -> parent
        for (pid_t pid : ProcessTable::all_pids()) {
            ProcessTable::Status status;
            if (ProcessTable::is_running(pid) && (pid == pid_auth || pid == pid_novnc || is_ours_to_end(pid)) &&
                ProcessTable::read_status(pid, status))
                victims[pid] = status.parent;
        }
        const bool grace_over = monotonic_ms() - start > TERMINATE_GRACE_MS;
        for (const auto &victim : victims) {
            const pid_t pid = victim.first;
            const bool supervises = std::any_of(victims.begin(), victims.end(),
                                                [pid](const auto &other) { return other.second == pid; });
            // A process that only watches others (x11vnc's restart loop,
            // the proxy's listener) goes at once; the others are asked first,
            // since x11vnc frees its shared memory only on a catchable signal.
            if (supervises || grace_over)
                ::kill(pid, SIGKILL);
            else if (asked.insert(pid).second)
                ::kill(pid, SIGTERM);
            killed.insert(pid);
        }
        // Our own children are reaped here; others go to their parent or init.
        for (auto it = killed.begin(); it != killed.end();) {
            const pid_t reaped = ::waitpid(*it, nullptr, WNOHANG);
            const bool gone = reaped == *it || (reaped < 0 && !ProcessTable::is_running(*it));
            it = gone ? killed.erase(it) : std::next(it);
        }
        if ((victims.empty() && killed.empty()) || monotonic_ms() - start > END_TIMEOUT_MS)
            break;
        ::usleep(1000);
    }
}

void VncRunner::kill_vnc_processes()
{
    end_run_processes();
    pid_auth = 0;
    pid_novnc = 0;
    remove_web_root();
    remove_password_files();

    for (const auto &line : split_lines(run_command(PS_COMMAND))) {
        if (line.find("grep") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string user, pid_text;
        if (!(fields >> user >> pid_text) || !is_decimal(pid_text))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        if (is_ours_to_end(pid))
            ::kill(pid, SIGKILL);
    }
}

std::vector<std::string> VncRunner::get_active_users()
{
    std::vector<std::string> users;
    for (const auto &line : split_lines(run_command(PS_COMMAND))) {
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
