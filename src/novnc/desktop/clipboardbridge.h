// The clipboard between the desktop and the partner as any text: the desktop's selections handed to the VNC server through the root window's cut buffer, and what the partner pastes there owned as both selections, offered as applications ask for it.
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// The server reads and writes only the cut buffer, in bytes; this side
// gives them meaning: UTF-8 for any text, Latin-1 where the text fits it,
// as viewers that follow the protocol expect.
class ClipboardBridge : public QObject {
public:
    // Whether a partner's paste may reach the desktop now.
    using MayPaste = std::function<bool()>;
    // Whether the desktop's clipboard may go to the server now: it sends
    // the cut buffer to every client, a partner who only watches too.
    using MayShare = std::function<bool()>;

    // Watches the display the toolkit uses; does nothing when it cannot.
    // A paste that comes while `may_paste` says no is left in the cut
    // buffer, never offered to the desktop's applications. What the user
    // copies while `may_share` says no is held back, and handed over by
    // share_held_back() once it says yes.
    explicit ClipboardBridge(MayPaste may_paste = {}, MayShare may_share = {}, QObject *parent = nullptr);
    ~ClipboardBridge() override;

    // The server sends the partner at most this much of the cut buffer.
    static constexpr int SERVER_READS = 131072;

    // The cut buffer's bytes for a text (a longer one cut at a character
    // the server sends whole), and the text of its bytes.
    static QByteArray to_cut_buffer(const QString &text);
    static QString from_cut_buffer(const QByteArray &bytes);

    // Hands the server what the user copied while it could not be shared,
    // if it can be now.
    void share_held_back();

private:
    void desktop_changed(QClipboard::Mode mode);
    void write_cut_buffer(const QByteArray &bytes);
    void server_events();
    void take_cut_buffer();

    xcb_connection_t *connection = nullptr;
    unsigned root = 0;
    MayPaste may_paste;
    MayShare may_share;
    std::unique_ptr<QSocketNotifier> notifier;
    // the user's latest copy not handed to the server yet
    QByteArray held_back;
    // what this side last wrote to the cut buffer: not the partner's paste
    QByteArray written;
};
