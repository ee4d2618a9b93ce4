// Keys typed from the partner's browser into a terminal of the desktop's.
#include "linktyping.h"

#include "desktop.h"
#include "echowatch.h"
#include "partnerruns.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <tuple>
#include <unistd.h>

// Keeps a reference to the desktop, which must outlive the terminal. The window is looked up by
// its title, so the title should be one no other window has.
Terminal::Terminal(const Desktop &desktop, const QString &title, const QString &geometry, const QStringList &command)
    : desktop(desktop)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", desktop.display());
    process.setProcessEnvironment(environment);
    // "-e" has to be the last option, since xterm takes everything after it as the command to run.
    process.start("xterm", QStringList{"-title", title, "-fa", "DejaVu Sans Mono", "-fs", "11", "-geometry", geometry,
                                       "-bg", "white", "-fg", "black", "+sb", "-e"} +
                               command);
    window = desktop.wait_for_window(title, 20000);
    if (!window.isEmpty())
        activate();
}

// Asks xterm to end first and kills it only after five seconds without success.
Terminal::~Terminal()
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QList<int> Terminal::area() const
{
    return desktop.geometry(window);
}

void Terminal::activate() const
{
    // With --sync xdotool waits until the window is active, so keys sent afterwards reach it.
    desktop.run("xdotool", {"windowactivate", "--sync", window});
}

void type_keys(const Desktop &desktop, Browser &browser, const Terminal &terminal, int keys, EchoTimes &times)
{
    terminal.activate();
    const QList<int> area = terminal.area();
    const EchoWatch watch(desktop.display(), terminal.window.toULong());
    const QString symbols = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The pause closing each turn is 120 ms plus i * 73 % 200: 139 ms for i = 3. It starts after
    // the echo's answer, so keydowns lie further apart than that.
    for (int i = 0; i < keys; ++i) {
        const QJsonObject echo = browser.ask_now(
            {{"key", QString(symbols[i % symbols.size()])}, {"region", QJsonArray{area[0], area[1], area[2], 48}}});
        // One entry per key, misses included; the hop lists below get entries only for keys traced
        // completely, so their indices do not match this list's.
        times.echo.push_back(echo.value("echo").isDouble() ? echo.value("echo").toDouble() : -1);
        if (echo.value("echo").isDouble() && watch.ok()) {
            // the browser's clock may be a little off the system's; the previous key was long before
            const double from = echo.value("keyAt").toDouble() - 50;
            auto [key, drawn] = watch.after(from);
            // the desktop's side tells the drawing on its own thread, by now or a moment later
            for (const double until = now_ms() + 200; (key < 0 || drawn < 0) && now_ms() < until;) {
                ::usleep(2000);
                std::tie(key, drawn) = watch.after(from);
            }
            const double seen = echo.value("seenAt").toDouble();
            if (key >= 0 && drawn >= 0 && drawn <= seen) {
                // The hops split the time from keyAt to seenAt: keydown at 1000, key press at
                // 1012, drawing at 1015 and canvas at 1060 give 12, 3 and 45 ms.
                times.to_desktop.push_back(key - echo.value("keyAt").toDouble());
                times.in_application.push_back(drawn - key);
                times.to_partner.push_back(seen - drawn);
            }
        }
        ::usleep(static_cast<useconds_t>((120 + i * 73 % 200) * 1000));
    }
}
