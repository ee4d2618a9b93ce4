// The VNC runner: stores the password, starts x11vnc on a private UNIX socket and the websockify proxy on a free port, keeps them running, and ends them.
#include "vncrunner.h"

#include "deadline.h"
#include "readiness.h"
#include "reaper.h"
#include "runprocesses.h"
#include "servercommands.h"
#include "servermemory.h"
#include "systemerror.h"
#include "vncdirectory.h"

#include <set>
#include <unistd.h>

VncRunner VncRunner::get_object()
{
    return VncRunner();
}

std::string VncRunner::run_command(const std::string &command, const std::string *input)
{
    return Shell::run(command, input);
}

pid_t VncRunner::run_daemon_command(const std::string &command)
{
    return Shell::start(command);
}

std::string VncRunner::set_password(const std::string &new_password)
{
    begin_set_password(new_password);
    return password_store.finish();
}

void VncRunner::begin_set_password(const std::string &new_password)
{
    // a run that was killed left its password behind: no file outlives its run
    PasswordFile::remove_stale();
    password_store.begin(new_password);
}

void VncRunner::change_password(const std::string &new_password)
{
    password_store.replace(new_password);
}

int VncRunner::get_free_port()
{
    return choose_port(run_command(Ports::GET_PORT_LIST));
}

int VncRunner::choose_port(const std::string &listing)
{
    auto taken = Ports::parse_listing(listing);
    const auto claimed = Ports::claimed_by_starting_servers({});
    taken.insert(taken.end(), claimed.begin(), claimed.end());
    taken.insert(taken.end(), ports_taken_meanwhile.begin(), ports_taken_meanwhile.end());
    // the proxy listens where the addresses told say: on IPv6 as well
    // wherever one listener can take both families
    dual_stack = Ports::dual_stack_available();
    const auto scope = dual_stack ? Ports::Reservation::Scope::DualStack : Ports::Reservation::Scope::Wildcard;
    for (;;) {
        pick_port(taken);
        if (reserved_web_port.take(web_port, scope))
            return web_port;
        taken.push_back(web_port);
    }
}

int VncRunner::pick_port(const std::vector<int> &listed)
{
    const std::set<int> taken(listed.begin(), listed.end());
    while (taken.count(web_port))
        ++web_port;
    if (web_port >= FIRST_WEB_PORT + PORT_RANGE)
        throw StartFailedException("Нет свободного порта для прокси в диапазоне " + std::to_string(FIRST_WEB_PORT) + "–" +
                                   std::to_string(FIRST_WEB_PORT + PORT_RANGE - 1) + ".");
    return web_port;
}

void VncRunner::guard_logins(FrontDoor &door)
{
    front_door = &door;
    door.open();
}

std::string VncRunner::server_socket() const
{
    return server_directory.empty() ? std::string() : server_directory.path() + "/rfb";
}

void VncRunner::launch_vnc_server(long long now_ms)
{
    // without input for anyone until the user allows it, or at all
    const char *input = partner_input == PartnerInput::ViewOnly   ? "-viewonly"
                        : partner_input == PartnerInput::AskFirst ? "-input _"
                                                                  : "";
    // a socket left by a server that ended would keep the new one from listening
    ::unlink(server_socket().c_str());
    // the server cannot start without the directory of its log
    password_store.wait_for_directory(DIRECTORY_WAIT_MS);
    pid_auth = run_daemon_command(ServerCommands::server({display, server_socket(),
                                                          front_door ? front_door->server_options() : "",
                                                          password_file(), Display::authority(), input,
                                                          server_wake.environment()}));
    if (pid_auth == 0)
        throw SystemError("Не удалось запустить процесс");
    server_restarts.started(now_ms);
    if (front_door) {
        front_door->control_through(display, Display::authority());
        front_door->watch(pid_auth, pid_novnc, web_port);
    }
}

void VncRunner::launch_proxy(long long now_ms)
{
    pid_novnc = run_daemon_command(ServerCommands::proxy(
        {web_root.path(), web_port, dual_stack, server_socket(), certificate.certificate_path(), certificate.key_path(),
         front_door ? front_door->gate_file() : std::string()}));
    // held until the proxy's command line names the port, so that no other
    // run starting at this moment can take it in between
    reserved_web_port.release();
    if (pid_novnc == 0)
        throw SystemError("Не удалось запустить процесс");
    proxy_restarts.started(now_ms);
    if (front_door)
        front_door->watch(pid_auth, pid_novnc, web_port);
}

void VncRunner::launch_sharing(long long now_ms)
{
    if (web_root.empty())
        web_root.create(ServerCommands::WEB_PATH, ServerCommands::SHARED_KEY_NAME, // never a private key
                        ServerCommands::PAGE_PATH);
    if (server_directory.empty())
        server_directory.create("server", "Не удалось создать каталог для сокета сервера VNC");
    if (server_wake.fd() < 0)
        server_wake.create();
    // the proxy first: its interpreter takes the longest to listen
    launch_proxy(now_ms);
    launch_vnc_server(now_ms);
}

long long VncRunner::supervise(long long now_ms)
{
    // the server's memory goes before anything reaps it
    ServerMemory::free_if_ended(pid_auth);
    // orphans of the servers come back to the launcher too
    for (pid_t ended : Reaper::reap_ended()) {
        if (ended == pid_auth) {
            pid_auth = 0;
            if (front_door)
                front_door->server_ended(now_ms);
            if (!server_restarts.ended(now_ms))
                throw StartFailedException("Сервер x11vnc завершился и раз за разом не запускается снова. "
                                           "Подробности в журнале " + std::string(VncDirectory::LOG_SHELL_PATH) + ".");
        } else if (ended == pid_novnc) {
            pid_novnc = 0;
            if (!proxy_restarts.ended(now_ms))
                throw StartFailedException("Прокси websockify завершился и раз за разом не запускается снова. "
                                           "Подробности в журнале " + std::string(VncDirectory::PROXY_LOG_SHELL_PATH) + ".",
                                           proxy_log.last_lines());
        }
    }
    if (!pid_auth && server_restarts.due(now_ms))
        launch_vnc_server(now_ms);
    if (!pid_novnc && proxy_restarts.due(now_ms))
        launch_proxy(now_ms);
    return RestartBackoff::sooner(server_restarts, proxy_restarts, now_ms);
}

bool VncRunner::wait_until_ready(int interrupt_fd)
{
    Readiness readiness(pid_auth, pid_novnc, server_socket(), web_port);
    const auto outcome = readiness.wait(READY_TIMEOUT_MS, interrupt_fd);
    switch (outcome) {
    case Readiness::Outcome::Ready:
        return true;
    case Readiness::Outcome::ProxyPortLost:
        ports_taken_meanwhile.push_back(web_port);
        return false;
    case Readiness::Outcome::Interrupted:
        throw InterruptedException();
    default:
        // a server that could not start may only show that the password
        // could not be stored: that is the cause to tell
        password_store.finish();
        const bool proxy = outcome == Readiness::Outcome::ProxyFailed || outcome == Readiness::Outcome::ProxyTimedOut;
        throw StartFailedException(readiness.failure(outcome, display, READY_TIMEOUT_MS),
                                   proxy ? proxy_log.last_lines() : std::string());
    }
}

void VncRunner::start_novnc(const std::function<void()> &while_starting, int interrupt_fd)
{
    // the port listing and the display's lookup run at once, while the
    // certificate is read
    Shell::Job listing(Ports::GET_PORT_LIST);
    Shell::Job display_lookup(Display::GET_DISPLAY);
    certificate.ensure();
    display = Display::named_in(display_lookup.output());
    try {
        proxy_log.prepare();
        choose_port(listing.output());
        for (int attempt = 1;; ++attempt) {
            launch_sharing(Deadline::now_ms());
            if (attempt == 1 && while_starting)
                while_starting();
            if (wait_until_ready(interrupt_fd))
                break;
            stop_started();
            if (attempt == START_ATTEMPTS)
                throw StartFailedException("Не удалось занять свободные порты: их раз за разом занимают другие программы.");
            get_free_port();
        }
        password_store.finish();
    } catch (...) {
        password_store.abandon();
        stop_started();
        web_root.remove();
        server_directory.remove();
        throw;
    }
}

void VncRunner::stop_started()
{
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
    server_directory.remove();
    PasswordFile::remove_stale();

    RunProcesses(0, 0).end_listed(run_command(RunProcesses::PS_COMMAND));
}
