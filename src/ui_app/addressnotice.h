// The address in a notification that stays while no partner is in, with an action that puts the address on the clipboard: a user who started the tool from the menu has no terminal to read it from.
#pragma once

#include <string>

class AddressNotice {
public:
    // Shows the notification; "Скопировать адрес" copies `address`.
    static void show(const std::string &summary, const std::string &body, const std::string &address);
    // Whether any partner is in: the first one in closes the notification,
    // the last one out shows it again (also after the user closed it).
    static void partners_in(bool any);
    // Closes it; before the application object goes.
    static void release();
};
