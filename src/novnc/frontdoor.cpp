// Who comes in: admits or refuses each connection before its password, judges the guesses, and tells what happened.
#include "frontdoor.h"

namespace {

bool past_password(const std::string &state)
{
    return state == "INITIALISATION" || state == "NORMAL";
}

} // namespace

void FrontDoor::open()
{
    hooks.create();
    log = ServerLog();
}

std::vector<FrontDoor::News> FrontDoor::handle_events(long long now_ms)
{
    std::vector<News> news;
    for (const ClientHooks::Event &event : hooks.read_events()) {
        switch (event.kind) {
        case ClientHooks::Event::Kind::Accept:
            on_accept(event.client, now_ms);
            break;
        case ClientHooks::Event::Kind::LoggedIn:
            on_logged_in(event.client, news);
            break;
        case ClientHooks::Event::Kind::Gone:
            on_gone(event, now_ms, news);
            break;
        }
    }
    return news;
}

void FrontDoor::on_accept(const std::string &client, long long now_ms)
{
    const bool admit = throttle.admit(now_ms);
    if (admit)
        admitted.insert(client);
    hooks.answer(client, admit);
}

void FrontDoor::on_logged_in(const std::string &client, std::vector<News> &news)
{
    if (!admitted.erase(client))
        return;
    throttle.succeeded();
    logged_in.insert(client);
    news.push_back({News::Kind::PartnerIn, 0, 0});
}

bool FrontDoor::judged_wrong(const std::string &state)
{
    unclaimed_failures += log.new_failures();
    const bool failed = state == "AUTHENTICATION" && unclaimed_failures > 0;
    if (failed)
        --unclaimed_failures;
    return failed;
}

void FrontDoor::on_gone(const ClientHooks::Event &event, long long now_ms, std::vector<News> &news)
{
    if (logged_in.erase(event.client)) {
        news.push_back({News::Kind::PartnerOut, 0, 0});
        return;
    }
    if (!admitted.erase(event.client))
        return;
    if (past_password(event.state)) {
        // logged in and gone before the server ran its after-login hook,
        // which it does only between its own updates
        throttle.succeeded();
        news.push_back({News::Kind::PartnerIn, 0, 0});
        news.push_back({News::Kind::PartnerOut, 0, 0});
        return;
    }
    throttle.left(judged_wrong(event.state), now_ms);
    if (const long long pause = throttle.take_new_pause())
        news.push_back({News::Kind::GuessingPaused, pause, throttle.failures_since_success()});
    if (throttle.take_new_password_due())
        news.push_back({News::Kind::NewPasswordDue, 0, throttle.failures_since_success()});
}
