// The user's hold on each logged-in partner: a notification that stays while the partner is in, says who and whether they may act, and offers to switch that or to disconnect; and the question asked first when the tool was told to ask.
#pragma once

#include "partner.h"

#include <functional>
#include <string>

class PartnerDesk {
public:
    using Choice = PartnerChoice;
    // Carries the user's choice out; returns false when it could not be.
    using Handler = std::function<bool(const std::string &client, Choice)>;

    static void set_handler(Handler handler);
    // Acts on news of a partner: shows one who came in (and asks about
    // them when the news says so), redraws one whose right to act changed,
    // withdraws one who left; the address's notification goes with the first
    // one in and is back once nobody is. The door's state is drawn; none is
    // kept here.
    static void tell(const PartnerNews &news);
    // Shows (or replaces) the partner's notification; without `can_toggle`
    // (the whole run is view-only) it offers only to disconnect.
    static void show(const std::string &client, const std::string &address, bool control, bool can_toggle);
    // Asks the user, in a dialog of the tool's own, whether the partner may
    // act; without an answer in time, the partner only watches or, with
    // `unanswered_disconnects`, is disconnected.
    static void ask(const std::string &client, const std::string &address, int answer_within_ms,
                    bool unanswered_disconnects = false);
    // The partner left: the notification is closed, a question withdrawn.
    static void gone(const std::string &client);
    // Drops everything; before the application object goes.
    static void release();
};
