// What the user is told while sharing: a line on standard output and a desktop notification for each event.
#include "announcer.h"

#include "../ui_app/addressnotice.h"
#include "../ui_app/notifier.h"
#include "webroot.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <iostream>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// The summary goes only to the notification, so the line has to make sense by itself on a
// terminal.
void say(const std::string &summary, const std::string &line)
{
    std::cout << line << std::endl;
    Notifier::notify(summary, line);
}

std::string url(const std::string &host, int port)
{
    return "https://" + host + ":" + std::to_string(port) + "/" + WebRoot::PAGE + Announcer::CLIENT_SETTINGS;
}

} // namespace

// After a lost connection the client tries again by itself, 1000 ms later.
const char *const Announcer::CLIENT_SETTINGS = "#autoconnect=1&resize=scale&reconnect=1&reconnect_delay=1000";

std::vector<std::string> Announcer::addresses(int web_port, bool ipv6_served)
{
    std::vector<std::string> found;
    // Zeroed, and gethostname is given one byte less than the size, so a name cut short still ends
    // in a null.
    char host[256] = {};
    // Added whatever happens, with "localhost" for a failed call or an empty name: the list is
    // never empty, and sharing_started takes its first element unchecked.
    found.push_back(url(::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "localhost", web_port));
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return found;
    // Kept apart until the loop ends, so that IPv4 addresses come first however the system orders
    // its interfaces.
    std::vector<std::string> ipv6;
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
            continue;
        // The IPv6 length has room for the text of either family.
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
                found.push_back(url(text, web_port));
        } else if (entry->ifa_addr->sa_family == AF_INET6 && ipv6_served) {
            const auto *address = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr);
            // a link-local address needs an interface the partner's browser cannot name
            if (!IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr) &&
                ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text))
                ipv6.push_back(url("[" + std::string(text) + "]", web_port));
        }
    }
    ::freeifaddrs(interfaces);
    found.insert(found.end(), ipv6.begin(), ipv6.end());
    return found;
}

void Announcer::sharing_started(int web_port, bool ipv6, const std::string &fingerprint)
{
    const auto all = addresses(web_port, ipv6);
    std::string others;
    // Starts at 1 because element 0 is printed as the main address; the comma goes before the
    // third element and later ones, so a lone extra address has none.
    for (size_t i = 1; i < all.size(); ++i)
        others += (i > 1 ? ", " : "") + all[i];
    std::cout << "Адрес для подключения: " << all[0] << std::endl;
    if (!others.empty())
        std::cout << "Он же по адресам этой машины: " << others << std::endl;
    const std::string fingerprint_line = "Отпечаток сертификата (SHA-256): " + fingerprint;
    std::cout << fingerprint_line << std::endl;
    // stays until a partner is in: a menu launch has no terminal to read it from
    AddressNotice::show("Удалённый доступ открыт",
                        "Адрес для подключения: " + all[0] + (others.empty() ? "" : "\nили: " + others) +
                            "\nПароль — в окне программы.\n" + fingerprint_line,
                        all[0]);
}

// What the count means depends on the kind: wrong passwords for GuessingPaused and NewPasswordDue,
// addresses for GuessedFromMany.
void Announcer::tell(const PartnerNews &news)
{
    const std::string who = partner_name(news.address);
    switch (news.kind) {
    case PartnerNews::Kind::In:
        say("Партнёр подключился", who + " подключился к рабочему столу.");
        break;
    case PartnerNews::Kind::Changed:
        break; // the user's own choice, shown in the partner's notification
    case PartnerNews::Kind::Out:
        say("Партнёр отключился", who + " отключился от рабочего стола.");
        break;
    // The braces end the scope of the local string, since later case labels may not jump past its
    // initialisation. The pause is told in whole seconds: 30000 ms reads as 30.
    case PartnerNews::Kind::GuessingPaused: {
        const std::string from = news.address.empty() ? "С неизвестного адреса" : "С адреса " + news.address;
        say("Попытки подбора пароля", from + " введено неверных паролей: " + std::to_string(news.count) +
                                          ". Подключения с этого адреса не принимаются " +
                                          std::to_string(news.pause_ms / 1000) + " с.");
        break;
    }
    case PartnerNews::Kind::NewPasswordDue:
        say("Пароль сменён", "После " + std::to_string(news.count) +
                                 " неверных паролей пароль сменён. Новый пароль — в окне программы.");
        break;
    case PartnerNews::Kind::GuessedFromMany:
        say("Попытки подбора пароля", "Пароль пытаются подобрать " + from_addresses(news.count) +
                                          ". Подключения с этих адресов на время не принимаются, а следующего "
                                          "вошедшего партнёра программа покажет вам и спросит, пускать ли его.");
        break;
    case PartnerNews::Kind::DisconnectFailed:
        say("Партнёр не отключён", who + " всё ещё подключён: отключить его не удалось. Закройте окно программы, "
                                         "чтобы прекратить доступ.");
        break;
    }
}

// For 21 the remainders are 1 and 21, so the singular is used; for 111 they are 1 and 11, so the
// plural; 0 takes the plural too.
std::string Announcer::from_addresses(int count)
{
    // the genitive after "с": singular after 1, 21, 31…, but not after 11
    const bool one = count % 10 == 1 && count % 100 != 11;
    return "с " + std::to_string(count) + (one ? " адреса" : " адресов");
}

void Announcer::start_failed(const std::string &message)
{
    Notifier::notify("Удалённый доступ не запущен", message, true);
}
