// The address in a notification that stays while no partner is in, with an action that puts the address on the clipboard: a user who started the tool from the menu has no terminal to read it from.
#include "addressnotice.h"

#include "notifier.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <memory>

namespace {

struct Notice {
    std::string summary, body, address;
    unsigned shown = 0; // the notification's id; 0 while none is shown
    // closed for a partner: back once nobody is in
    bool away = false;
    std::unique_ptr<QObject> listener;
};

Notice &notice()
{
    static Notice *the_notice = new Notice; // lives until the program ends
    return *the_notice;
}

const char *const ACTION_COPY = "copy-address";

void on_action(unsigned id, const QString &key)
{
    Notice &n = notice();
    if (id == 0 || id != n.shown || key != ACTION_COPY)
        return;
    // the window's application owns the clipboard until another takes it
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        application->clipboard()->setText(QString::fromStdString(n.address), QClipboard::Clipboard);
}

void on_closed(unsigned id)
{
    Notice &n = notice();
    if (id != 0 && id == n.shown)
        n.shown = 0; // by the user: back only once a partner came and left
}

void draw()
{
    Notice &n = notice();
    if (!n.listener) {
        n.listener = std::make_unique<QObject>();
        Notifier::listen(n.listener.get(), on_action, on_closed);
    }
    n.shown = Notifier::notify_lasting(n.shown, n.summary, n.body, {{ACTION_COPY, "Скопировать адрес"}});
}

} // namespace

void AddressNotice::show(const std::string &summary, const std::string &body, const std::string &address)
{
    Notice &n = notice();
    n.summary = summary;
    n.body = body;
    n.address = address;
    n.away = false;
    draw();
}

void AddressNotice::partners_in(bool any)
{
    Notice &n = notice();
    if (n.address.empty())
        return; // the sharing has not been told yet
    if (any) {
        if (n.shown)
            Notifier::close(n.shown);
        n.shown = 0;
        n.away = true;
    } else if (n.away) {
        n.away = false;
        draw();
    }
}

void AddressNotice::release()
{
    Notice &n = notice();
    // waited for: the program is about to end, the message must not be lost
    if (n.shown)
        Notifier::close(n.shown, true);
    n.shown = 0;
    n.away = false;
    n.address.clear();
    n.listener.reset();
}
