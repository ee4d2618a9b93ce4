// The clipboard between the desktop and the partner as any text: the desktop's selections handed to the VNC server through the root window's cut buffer, and what the partner pastes there owned as both selections, offered as applications ask for it.
#include "clipboardbridge.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTextCodec>
#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

ClipboardBridge::ClipboardBridge(MayPaste may_paste, MayShare may_share, QObject *parent)
    : QObject(parent), may_paste(std::move(may_paste)), may_share(std::move(may_share))
{
    // a connection of its own: the toolkit's does not report the root
    // window's properties
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection);
    notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ClipboardBridge::server_events);
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, &ClipboardBridge::desktop_changed);
}

ClipboardBridge::~ClipboardBridge()
{
    notifier.reset();
    if (connection)
        xcb_disconnect(connection);
}

QByteArray ClipboardBridge::to_cut_buffer(const QString &text)
{
    const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xff; });
    QByteArray bytes = latin1 ? text.toLatin1() : text.toUtf8();
    if (bytes.size() > SERVER_READS) {
        // what the server would cut mid-character would not be UTF-8 any more
        int end = SERVER_READS;
        while (!latin1 && end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    return bytes;
}

QString ClipboardBridge::from_cut_buffer(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // not UTF-8: Latin-1, as the protocol has it
    return state.invalidChars == 0 && state.remainingChars == 0 ? text : QString::fromLatin1(bytes);
}

void ClipboardBridge::desktop_changed(QClipboard::Mode mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // the partner's own paste, owned here: nothing to hand back
    if (!connection || (mode == QClipboard::Clipboard && clipboard->ownsClipboard()) ||
        (mode == QClipboard::Selection && clipboard->ownsSelection()) || mode == QClipboard::FindBuffer)
        return;
    const QString text = clipboard->text(mode);
    if (text.isEmpty())
        return;
    held_back = to_cut_buffer(text);
    share_held_back();
}

void ClipboardBridge::share_held_back()
{
    if (held_back.isEmpty() || !connection || (may_share && !may_share()))
        return;
    const QByteArray bytes = held_back;
    held_back.clear();
    write_cut_buffer(bytes);
}

void ClipboardBridge::write_cut_buffer(const QByteArray &bytes)
{
    if (bytes == written)
        return;
    written = bytes;
    // the server sends a new cut buffer to its clients at once
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.constData());
    xcb_flush(connection);
}

void ClipboardBridge::server_events()
{
    bool cut_buffer_changed = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
            cut_buffer_changed = cut_buffer_changed ||
                                 (property->atom == XCB_ATOM_CUT_BUFFER0 && property->state == XCB_PROPERTY_NEW_VALUE);
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection)) {
        notifier.reset(); // the display is gone; the window's end follows
        return;
    }
    if (cut_buffer_changed)
        take_cut_buffer();
}

void ClipboardBridge::take_cut_buffer()
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, root, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_ANY, 0, UINT32_MAX / 4);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return;
    const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    // what this side wrote is the desktop's already
    if (bytes.isEmpty() || bytes == written)
        return;
    // the server's own clipboard switch for a partner comes a moment after
    // the user's choice; nobody's paste passes here once nobody may act
    if (may_paste && !may_paste())
        return;
    written = bytes;
    const QString text = from_cut_buffer(bytes);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}
