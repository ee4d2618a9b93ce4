// Who comes in: admits or refuses each connection before its password, judges the guesses, and tells what happened.
#include "frontdoor.h"

std::vector<FrontDoor::News> FrontDoor::handle_events(long long now_ms)
{
    std::vector<News> news;
    for (const ClientHooks::Event &event : hooks.read_events()) {
        switch (event.kind) {
        case ClientHooks::Event::Kind::Accept: {
            const bool admit = throttle.admit(now_ms);
            if (admit)
                admitted.insert(event.client);
            hooks.answer(event.client, admit);
            break;
        }
        case ClientHooks::Event::Kind::LoggedIn:
            if (admitted.erase(event.client)) {
                throttle.succeeded();
                logged_in.insert(event.client);
                news.push_back({News::Kind::PartnerIn, 0, 0});
            }
            break;
        case ClientHooks::Event::Kind::Gone:
            if (logged_in.erase(event.client)) {
                news.push_back({News::Kind::PartnerOut, 0, 0});
            } else if (admitted.count(event.client) && (event.state == "INITIALISATION" || event.state == "NORMAL")) {
                // logged in and gone before the server ran its after-login
                // hook, which it does only between its own updates
                admitted.erase(event.client);
                throttle.succeeded();
                news.push_back({News::Kind::PartnerIn, 0, 0});
                news.push_back({News::Kind::PartnerOut, 0, 0});
            } else if (admitted.erase(event.client)) {
                // one that left at the password step failed only if the
                // server logged a wrong password; a dropped one did not
                unclaimed_failures += hooks.new_logged_failures();
                const bool failed = event.state == "AUTHENTICATION" && unclaimed_failures > 0;
                if (failed)
                    --unclaimed_failures;
                throttle.left(failed, now_ms);
                if (const long long pause = throttle.take_new_pause())
                    news.push_back({News::Kind::GuessingPaused, pause, throttle.failures_since_success()});
                if (throttle.take_new_password_due())
                    news.push_back({News::Kind::NewPasswordDue, 0, throttle.failures_since_success()});
            }
            break;
        }
    }
    return news;
}
