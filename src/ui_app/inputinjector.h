// The partner's keys and pointer put on the desktop: each key pressed where the desktop's layout has it, in whichever group, so that what the partner's keyboard produces is what arrives.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

// The VNC server hands every input event of its clients to the launcher
// (its -pipeinput stream) instead of pressing keys itself: the server would
// press a key that has the symbol in another group of the layout without
// switching to it, so that «привет» typed on a Russian keyboard arrived as
// "ghbdtn" on an English-and-Russian desktop.
class InputInjector : public QObject {
public:
    // Whether the server's client number `client` may act on the desktop now.
    using MayAct = std::function<bool(long client)>;

    // Reads the stream from `fd`; does nothing when the display cannot be
    // reached or lacks the XTEST or XKEYBOARD extension.
    InputInjector(int fd, MayAct may_act, QObject *parent = nullptr);
    ~InputInjector() override;

    // One line of the stream, carried out.
    void handle_line(const std::string &line);

private:
    void readable();
    void key(unsigned long keysym, bool down);
    void pointer(int x, int y, int mask);

    struct Display;
    std::unique_ptr<Display> display;
    int fd;
    MayAct may_act;
    std::unique_ptr<QSocketNotifier> notifier;
    std::string pending;
    int buttons = 0;
};
