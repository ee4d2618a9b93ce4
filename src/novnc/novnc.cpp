// The launcher: the order of one run (password, sharing, window, clean-up) and its signals.
#include "novnc.h"

#include "../ui_app/askdialog.h"
#include "../ui_app/partnerdesk.h"
#include "../ui_app/ui_app.h"
#include "announcer.h"
#include "desktopside.h"
#include "arguments.h"
#include "deadline.h"
#include "signalpipes.h"
#include "systemerror.h"
#include "vncrunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

VncRunner *active_runner = nullptr;

// Ends the sharing from paths that skip the normal clean-up: an error that
// unwinds the launch, the toolkit's exit(1) on a lost display, its qFatal.
void end_active_sharing() noexcept
{
    VncRunner *runner = active_runner;
    active_runner = nullptr;
    if (!runner)
        return;
    try {
        runner->kill_vnc_processes();
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
    }
}

// The toolkit ends the program with exit(1) when the X connection breaks;
// the sharing must not outlive the window that shows its password.
void end_sharing_at_exit()
{
    if (!active_runner)
        return;
    end_active_sharing();
    std::cerr << "Не удалось показать окно: нет связи с X-сервером." << std::endl;
}

struct SharingGuard {
    ~SharingGuard()
    {
        end_active_sharing();
        UIApp::release();
    }
};

void refuse_wayland()
{
    const char *session_type = std::getenv("XDG_SESSION_TYPE");
    const char *wayland_display = std::getenv("WAYLAND_DISPLAY");
    if ((session_type && std::string(session_type) == "wayland") || (wayland_display && *wayland_display))
        throw Novnc::WaylandSessionException();
}

// Handlers that end the sharing on paths that skip the normal clean-up.
void install_exit_hooks()
{
    static const bool installed = [] {
        std::atexit(end_sharing_at_exit);
        UIApp::set_fatal_hook(end_active_sharing);
        return true;
    }();
    (void)installed;
}

// Tells the user what the front door saw; replaces the password when the
// guessing calls for it.
void act_on(VncRunner &runner, FrontDoor &door, const PartnerNews &news)
{
    Announcer::tell(news);
    PartnerDesk::tell(news);
    if (news.kind == PartnerNews::Kind::NewPasswordDue) {
        // guessed at too often: a new password, in the window at once
        const std::string fresh = Novnc::generate_password(Novnc::PASSWORD_LENGTH);
        runner.change_password(fresh);
        door.password_changed(Deadline::now_ms());
        UIApp::show_password(fresh);
    }
}

// What the window's loop runs while the sharing is up: the front door's
// news, and servers that ended. One that keeps failing ends the run.
struct WhileOpen {
    VncRunner &runner;
    FrontDoor &door;
    std::exception_ptr sharing_lost;

    UIApp::NextDuty operator()()
    {
        SignalPipes::drain_children();
        try {
            const long long now = Deadline::now_ms();
            door.handle_events(now);
            const long long restart = runner.supervise(now);
            long long patrol = door.patrol(now);
            for (auto news = door.take_news(); !news.empty(); news = door.take_news()) {
                for (const PartnerNews &item : news)
                    act_on(runner, door, item);
                // acting on news (a new password) can change what the door
                // waits for next
                patrol = door.patrol(now);
            }
            const long long next = restart < 0 ? patrol : patrol < 0 ? restart : std::min(restart, patrol);
            return next < 0 ? UIApp::NextDuty::on_events() : UIApp::NextDuty::after(next);
        } catch (const std::exception &) {
            sharing_lost = std::current_exception();
            return UIApp::NextDuty::close();
        }
    }
};

// The launcher's own clean-up, after the sweep that a signal asked for;
// returns the exit status.
int end_sharing(VncRunner &runner)
{
    const int signum = SignalPipes::take_signals();
    // The run's own servers first: only this runner knows which process is
    // the server, which is asked to end and frees its shared memory; the
    // sweep would kill it outright as a process with a child of its own.
    active_runner = nullptr;
    runner.kill_vnc_processes();
    if (signum == 0)
        return 0;
    VncRunner::get_object().kill_vnc_processes();
    return signum == SIGINT ? 0 : 128 + signum;
}

} // namespace

Novnc::WaylandSessionException::WaylandSessionException()
    : std::runtime_error("Общий доступ к сеансу Wayland не поддерживается. Войдите в сеанс X11 (Xorg) и запустите "
                         "программу снова.")
{
}

void Novnc::signal_handler(int signum)
{
    SignalPipes::note(signum);
}

std::string Novnc::generate_password(int password_length)
{
    static const char DIGITS[] = "1234567890";
    std::string password;
    while (static_cast<int>(password.size()) < password_length) {
        unsigned char bytes[32];
        const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SystemError("Не удалось получить случайные числа от системы", n < 0 ? errno : EIO);
        for (ssize_t i = 0; i < n && static_cast<int>(password.size()) < password_length; ++i) {
            // 250 is the largest multiple of 10 in a byte: no digit is favoured.
            if (bytes[i] < 250)
                password += DIGITS[bytes[i] % 10];
        }
    }
    return password;
}

int Novnc::start_app(int &argc, char **argv)
{
    // Asking for help or the version shares nothing.
    std::string refusal;
    VncRunner::PartnerInput partners = VncRunner::PartnerInput::Control;
    switch (Arguments::parse(argc, argv, refusal, partners)) {
    case Arguments::Action::Help:
        std::cout << Arguments::USAGE;
        return 0;
    case Arguments::Action::Version:
        std::cout << "veskor-share " << VESKOR_VERSION << std::endl;
        return 0;
    case Arguments::Action::Refuse:
        std::cerr << refusal << std::endl;
        return Arguments::REFUSED_STATUS;
    case Arguments::Action::Run:
        break;
    }

    // Children orphaned by the servers come back to us and are reaped with
    // the servers (see Reaper).
    // A kernel without it sends them to init; their mark still finds them.
    const bool reaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)reaper;
    SignalPipes::install(signal_handler);
    install_exit_hooks();
    try {
        return share(argc, argv, partners);
    } catch (const std::exception &error) {
        // a menu launch has no terminal to show the message; a server's
        // last lines are the terminal's only
        const auto *failed = dynamic_cast<const VncRunner::StartFailedException *>(&error);
        Announcer::start_failed(failed ? failed->summary : error.what());
        throw;
    }
}

int Novnc::share(int &argc, char **argv, VncRunner::PartnerInput partners)
{
    refuse_wayland();
    const std::string password = generate_password(PASSWORD_LENGTH);
    VncRunner runner;
    runner.partner_input = partners;
    FrontDoor door(partners);
    active_runner = &runner;
    SharingGuard guard;
    PartnerDesk::set_handler([&door](const std::string &client, PartnerDesk::Choice choice) {
        const bool done = door.choose(client, choice, Deadline::now_ms());
        // the choice may have started steps that the clock carries on
        UIApp::wake_duty();
        return done;
    });

    WhileOpen while_open{runner, door, nullptr};
    try {
        if (!SignalPipes::signal_pending())
            runner.begin_set_password(password);
        if (!SignalPipes::signal_pending()) {
            runner.guard_logins(door);
            runner.start_novnc([&] { UIApp::prepare(argc, argv); }, SignalPipes::signals_fd());
            Announcer::sharing_started(runner.web_port, runner.dual_stack, runner.certificate.fingerprint());
            // the desktop's side: started once the window is shown, ended
            // (what partners hold let go of) as soon as the window closes
            std::unique_ptr<DesktopSide> desktop =
                std::make_unique<DesktopSide>(runner.server_wake_fd(), door.input_fd(), door.hands());
            UIApp::Companion companion{[&] { desktop->start(); }, [&] {
                                           door.hands().clear();
                                           desktop.reset();
                                       }};
            UIApp::start(password, SignalPipes::signals_fd(), {SignalPipes::children_fd(), door.events_fd(), door.handlers_fd()},
                         std::ref(while_open), companion);
        }
    } catch (const std::exception &) {
        // After an interrupt, a step that failed was cut short by it: the
        // user asked to stop, and the clean-up below ends what it left.
        if (!SignalPipes::signal_pending())
            throw;
    }
    if (while_open.sharing_lost && !SignalPipes::signal_pending())
        std::rethrow_exception(while_open.sharing_lost);
    return end_sharing(runner);
}
