// The desktop's side of the sharing, owned by the launcher: the partners' input put on the desktop, the clipboard between the desktop and the partners, and the screen watch that wakes the server.
#include "desktopside.h"

#include "clipboardbridge.h"
#include "inputthread.h"
#include "screenwatch.h"

DesktopSide::DesktopSide(int wake_fd, int stream_fd, Hands &acting)
    : server_wake_fd(wake_fd), input_fd(stream_fd), hands(acting)
{
}

DesktopSide::~DesktopSide()
{
    hands.on_change(nullptr);
}

void DesktopSide::start()
{
    if (input_fd >= 0 && !input)
        input = std::make_unique<InputThread>(input_fd, hands);
    // the partner's clipboard and the desktop's, as any text
    // the user's copies only while no partner who may only watch is in:
    // the server sends them to every client
    if (!clipboard) {
        clipboard = std::make_unique<ClipboardBridge>([this] { return hands.anyone_may_act(); },
                                                      [this] { return !hands.anyone_watching(); });
        ClipboardBridge *bridge = clipboard.get();
        hands.on_change([bridge] {
            QMetaObject::invokeMethod(bridge, [bridge] { bridge->share_held_back(); }, Qt::QueuedConnection);
        });
    }
    // the server looks at the screen as soon as it changes
    if (!screen)
        screen = std::make_unique<ScreenWatch>(server_wake_fd);
}
