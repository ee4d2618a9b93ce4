// The desktop's side of a typed key.
#include "echowatch.h"

#include "partnerruns.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <algorithm>
#include <poll.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

// Records when keys are pressed and when one window is drawn on, over two connections to the same
// display: Xlib for the keys, xcb for the drawing. The constructor subscribes on both and starts
// the thread last, so an early return leaves ok() false with no thread running. run() stamps
// events into two lists that after() searches, and one mutex guards both lists. The destructor
// ends the thread before it closes the connections that thread reads.
EchoWatch::EchoWatch(const QString &display_name, unsigned long window)
{
    Display *x = XOpenDisplay(display_name.toLatin1().constData());
    xcb_connection_t *c = xcb_connect(display_name.toLatin1().constData(), nullptr);
    display = x;
    connection = c;
    if (!x || xcb_connection_has_error(c) || ::pipe(wake) != 0)
        return;
    int event = 0, error = 0;
    if (!XQueryExtension(x, "XInputExtension", &xi_opcode, &event, &error))
        return;
    int major = 2, minor = 0;
    if (XIQueryVersion(x, &major, &minor) != Success)
        return;
    // raw events: every key the server takes, whichever window has the focus
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    XFlush(x);

    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present)
        return;
    damage_event = damage->first_event;
    // DAMAGE wants the client to state its version before its other requests.
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    // every drawing, reported as it happens
    xcb_damage_create(c, xcb_generate_id(c), static_cast<xcb_drawable_t>(window),
                      XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // xcb keeps requests in a buffer and polling for events does not send them; without the flush
    // no drawing would be reported.
    xcb_flush(c);
    watching = true;
    thread = std::thread([this, x, c] { run(ConnectionNumber(x), xcb_get_file_descriptor(c)); });
}

EchoWatch::~EchoWatch()
{
    // Set before the wake byte, so the thread finds it true once poll() returns.
    stopping = true;
    if (wake[1] >= 0)
        (void)!::write(wake[1], "x", 1);
    if (thread.joinable())
        thread.join();
    if (display)
        XCloseDisplay(static_cast<Display *>(display));
    if (connection)
        xcb_disconnect(static_cast<xcb_connection_t *>(connection));
    for (int fd : wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void EchoWatch::run(int x_fd, int xcb_fd)
{
    Display *x = static_cast<Display *>(display);
    auto *c = static_cast<xcb_connection_t *>(connection);
    while (!stopping) {
        pollfd fds[] = {{x_fd, POLLIN, 0}, {xcb_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // Xlib may already hold events it has read from the socket, and poll() would sleep beside
        // them.
        if (XPending(x) == 0)
            ::poll(fds, 3, 1000);
        const double now = epoch_ms();
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == xi_opcode &&
                XGetEventData(x, &event.xcookie)) {
                if (event.xcookie.evtype == XI_RawKeyPress) {
                    std::lock_guard<std::mutex> guard(lock);
                    keys.push_back(now);
                }
                XFreeEventData(x, &event.xcookie);
            }
        }
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by another client, so it is masked off.
            if ((event->response_type & 0x7f) == damage_event + XCB_DAMAGE_NOTIFY) {
                std::lock_guard<std::mutex> guard(lock);
                drawings.push_back(now);
            }
            free(event);
        }
    }
}

std::pair<double, double> EchoWatch::after(double after) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto key = std::lower_bound(keys.begin(), keys.end(), after);
    if (key == keys.end())
        return {-1, -1};
    // Strictly later than the key: with a key at 100 and drawings at 90, 100 and 112 the answer is
    // 112.
    const auto drawn = std::upper_bound(drawings.begin(), drawings.end(), *key);
    return {*key, drawn == drawings.end() ? -1 : *drawn};
}
