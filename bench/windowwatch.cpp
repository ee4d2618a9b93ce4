// Learning from the X server's own events when a window is mapped, and asking it closed as a window manager would.
#include "windowwatch.h"

#include <cstdlib>
#include <cstring>

// Watches the windows of one X display over an xcb connection that lives as long as the object.
// The constructor asks the root for news of its children, so windows created or mapped earlier go
// unnoticed. mapped() drains the events queued since its last call and keeps a match in `found`,
// which later calls return even without new events; request_close() sends its message over the
// same connection.
WindowWatch::WindowWatch(const QString &display)
{
    connection = xcb_connect(display.toLatin1().constData(), nullptr);
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

WindowWatch::~WindowWatch()
{
    xcb_disconnect(connection);
}

xcb_window_t WindowWatch::mapped(const QString &title)
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        // The top bit marks events another client sent; without it both sorts compare alike.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            // The root stops reporting a window once a window manager moves it into a frame, so
            // its mapping is asked of the window itself. Polling sends nothing, hence the flush.
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(connection, created->window, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(connection);
        } else if (type == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (name_of(map->window) == title)
                found = map->window;
        }
        free(event);
    }
    return found;
}

void WindowWatch::request_close(xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_CLOSE_WINDOW");
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;
    // Window managers listen on the root with these masks, so the message goes there and names its
    // target in `window`.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

QString WindowWatch::name_of(xcb_window_t window)
{
    // The length counts 32-bit units: 64 of them read at most 256 bytes of the title.
    auto cookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    QString name;
    if (reply) {
        name = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
        free(reply);
    }
    return name;
}

xcb_atom_t WindowWatch::atom(const char *name)
{
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    // A failed request gives 0, the "no atom" value, and free() accepts the null reply.
    const xcb_atom_t value = reply ? reply->atom : 0;
    free(reply);
    return value;
}
