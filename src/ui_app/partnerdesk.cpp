// The user's hold on each logged-in partner: a notification that stays while the partner is in, says who and whether they may act, and offers to switch that or to disconnect; and the question asked first when the tool was told to ask.
#include "partnerdesk.h"

#include "addressnotice.h"
#include "askdialog.h"
#include "notifier.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

namespace {

struct ShownPartner {
    std::string address;
    // 0 while none is shown. The value goes to notify_lasting() as it is: 0 asks for a new
    // notification, another id replaces that one.
    unsigned notification = 0;
    // Becomes null by itself once the dialog is destroyed, so gone() and release() can't reach a
    // dead one.
    QPointer<AskDialog> question;
};

struct Desk {
    PartnerDesk::Handler handler;
    std::map<std::string, ShownPartner> partners;
    std::unique_ptr<QObject> listener;
};

Desk &desk()
{
    static Desk *the_desk = new Desk; // lives until the program ends
    return *the_desk;
}

// Keys sent along with the button labels; the service hands the picked one back, and on_action()
// compares it with these.
const char *const ACTION_VIEW = "view-only";
const char *const ACTION_CONTROL = "allow-control";
const char *const ACTION_DISCONNECT = "disconnect";

// Common end of a notification's button and a dialog's answer. The choice is passed on only while
// the partner is still listed, so an answer given after they left does nothing.
void carry_out(const std::string &client, PartnerDesk::Choice choice)
{
    // what the door then holds comes back as news: the notification goes
    // when the partner is gone, and is redrawn when their right changed
    Desk &d = desk();
    if (d.partners.count(client) && d.handler)
        d.handler(client, choice);
}

// The service reports just an id, so the partner is found by searching; an id that matches none is
// ignored.
void on_action(unsigned id, const QString &key)
{
    for (const auto &entry : desk().partners) {
        if (entry.second.notification != id)
            continue;
        // A copy, because the handler may lead to gone(), which erases this entry and its key; for
        // the same reason the loop is left right after the call.
        const std::string client = entry.first;
        if (key == ACTION_VIEW)
            carry_out(client, PartnerDesk::Choice::ViewOnly);
        else if (key == ACTION_CONTROL)
            carry_out(client, PartnerDesk::Choice::AllowControl);
        else if (key == ACTION_DISCONNECT)
            carry_out(client, PartnerDesk::Choice::Disconnect);
        return;
    }
}

void on_closed(unsigned id)
{
    for (auto &entry : desk().partners) {
        if (entry.second.notification == id)
            entry.second.notification = 0; // dismissed: a change shows a new one
    }
}

} // namespace

void PartnerDesk::set_handler(Handler handler)
{
    desk().handler = std::move(handler);
}

void PartnerDesk::show(const std::string &client, const std::string &address, bool control, bool can_toggle)
{
    Desk &d = desk();
    // Listening starts before the first notification goes out, so that a button picked at once
    // isn't missed; later calls reuse the listener.
    if (!d.listener) {
        d.listener = std::make_unique<QObject>();
        Notifier::listen(d.listener.get(), on_action, on_closed);
    }
    // Makes an entry for a new client, with notification 0; a known one keeps its id, so the call
    // below redraws it in place.
    ShownPartner &partner = d.partners[client];
    partner.address = address;
    const std::string who = partner_name(address);
    const std::string state = control ? " подключён — управление разрешено" : " подключён — только просмотр";
    std::vector<std::pair<std::string, std::string>> actions;
    if (can_toggle)
        actions.push_back(control ? std::make_pair(std::string(ACTION_VIEW), std::string("Только просмотр"))
                                  : std::make_pair(std::string(ACTION_CONTROL), std::string("Разрешить управление")));
    actions.push_back({ACTION_DISCONNECT, "Отключить"});
    partner.notification = Notifier::notify_lasting(partner.notification, who + state,
                                                    "Пока партнёр подключён, его можно отключить или сменить режим.", actions);
}

void PartnerDesk::tell(const PartnerNews &news)
{
    switch (news.kind) {
    case PartnerNews::Kind::In:
        show(news.client, news.address, news.control, news.can_toggle);
        if (news.ask)
            ask(news.client, news.address, AskDialog::ANSWER_WITHIN_MS, news.unanswered_disconnects);
        AddressNotice::partners_in(true);
        break;
    case PartnerNews::Kind::Changed:
        if (desk().partners.count(news.client))
            show(news.client, news.address, news.control, news.can_toggle);
        break;
    case PartnerNews::Kind::Out:
        gone(news.client);
        // one back at once is told next: the address need not come back between
        if (!news.back_at_once)
            AddressNotice::partners_in(!desk().partners.empty());
        break;
    default:
        break;
    }
}

void PartnerDesk::ask(const std::string &client, const std::string &address, int answer_within_ms, bool unanswered_disconnects)
{
    Desk &d = desk();
    auto *dialog = new AskDialog(
        QString::fromStdString(address), answer_within_ms,
        [client](AskDialog::Answer answer) {
            carry_out(client, answer == AskDialog::Answer::AllowControl ? Choice::AllowControl
                              : answer == AskDialog::Answer::Disconnect ? Choice::Disconnect
                                                                        : Choice::ViewOnly);
        },
        unanswered_disconnects ? AskDialog::Answer::Disconnect : AskDialog::Answer::ViewOnly);
    d.partners[client].question = dialog;
    dialog->show();
}

void PartnerDesk::gone(const std::string &client)
{
    Desk &d = desk();
    const auto found = d.partners.find(client);
    if (found == d.partners.end())
        return;
    if (found->second.notification)
        Notifier::close(found->second.notification);
    // Deleted later, not here: this may run inside the dialog's own answer callback, by way of
    // carry_out() and the handler.
    if (AskDialog *question = found->second.question)
        question->deleteLater();
    d.partners.erase(found);
}

void PartnerDesk::release()
{
    Desk &d = desk();
    for (auto &entry : d.partners) {
        if (entry.second.notification)
            Notifier::close(entry.second.notification);
        // Deleted at once, as UIApp::release() goes on to destroy the application object and
        // start() calls it after the event loop has ended; deleting null does nothing.
        delete entry.second.question.data();
    }
    d.partners.clear();
    d.listener.reset();
    d.handler = nullptr;
}
