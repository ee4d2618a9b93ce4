// Desktop notifications (org.freedesktop.Notifications over the session bus); silent where no service answers.
#pragma once

#include <string>

class Notifier {
public:
    // Queued on the session bus; a critical one is sent at once and waited
    // for briefly, since the program may be about to end.
    static void notify(const std::string &summary, const std::string &body, bool critical = false);
};
