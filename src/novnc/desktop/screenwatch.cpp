// Tells the VNC server at once when the desktop changed: the X server's damage reports for the root window, each turned into a wake of the server.
#include "screenwatch.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

ScreenWatch::ScreenWatch(int wake_fd, QObject *parent) : QObject(parent), wake_fd(wake_fd)
{
    if (wake_fd < 0)
        return;
    connection = xcb_connect(nullptr, nullptr);
    const xcb_query_extension_reply_t *extension =
        xcb_connection_has_error(connection) ? nullptr : xcb_get_extension_data(connection, &xcb_damage_id);
    xcb_damage_query_version_reply_t *version =
        extension && extension->present
            ? xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr)
            : nullptr;
    if (!version) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    std::free(version);
    damage_notify = static_cast<uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY);
    damage = xcb_generate_id(connection);
    // one report when the screen goes from unchanged to changed; the next
    // once the report is taken
    xcb_damage_create(connection, damage, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root,
                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(connection);
    notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ScreenWatch::server_events);
}

ScreenWatch::~ScreenWatch()
{
    notifier.reset();
    if (connection)
        xcb_disconnect(connection);
}

void ScreenWatch::server_events()
{
    bool changed = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        changed = changed || (event->response_type & 0x7f) == damage_notify;
        std::free(event);
    }
    if (xcb_connection_has_error(connection)) {
        // the display is gone; the server goes with it
        notifier->setEnabled(false);
        return;
    }
    if (!changed)
        return;
    // a full pipe already holds a wake
    ssize_t written;
    do {
        written = ::write(wake_fd, "!", 1);
    } while (written < 0 && errno == EINTR);
    xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
    xcb_flush(connection);
}
