// A partner back after a dropped link: their page gave up a connection that fell silent and logged in again over a new one, while the old one, from the same address, still looks open here.
#include "comeback.h"

#include "doorkeeper.h"
#include "ending.h"

#include <iterator>

bool Comeback::quiet(const Partner &old, long long now_ms)
{
    // a live page (another tab, a colleague behind the same router) keeps
    // talking
    return (old.heard_ms >= 0 && now_ms - old.heard_ms >= SILENT_MS) ||
           (old.silent_seen_ms >= 0 && now_ms - old.silent_seen_ms <= LATELY_MS);
}

bool Comeback::silent(const Partner &old, const Partner &partner, long long now_ms)
{
    // this machine's own viewers are many under one name: none of them
    // is taken for another's return
    return &old != &partner && old.stage == Partner::Stage::LoggedIn && !old.out_told && old.group == partner.group &&
           old.group != PeerAddress::LOOPBACK_GROUP && quiet(old, now_ms);
}

bool Comeback::holds_back(const Partner &newcomer, long long now_ms) const
{
    const auto gone = left_ms.find(newcomer.group);
    return gone != left_ms.end() && now_ms - gone->second < SETTLE_MS;
}

void Comeback::left(const Partner &partner, long long now_ms)
{
    for (auto at = left_ms.begin(); at != left_ms.end();)
        at = now_ms - at->second >= SETTLE_MS ? left_ms.erase(at) : std::next(at);
    // a dropped link's end: the partner is about to come back
    if (partner.stage == Partner::Stage::LoggedIn && partner.group != PeerAddress::LOOPBACK_GROUP && quiet(partner, now_ms))
        left_ms[partner.group] = now_ms;
}

Comeback::Earlier Comeback::take_over(const Partner &partner, std::vector<Partner> &partners, Hands &hands,
                                      long long now_ms, std::vector<DoorAction> &actions)
{
    Earlier earlier;
    for (Partner &old : partners) {
        if (!silent(old, partner, now_ms))
            continue;
        earlier.found = true;
        earlier.chosen = earlier.chosen || old.chosen;
        earlier.could_act = old.chosen ? hands.may_act(old.client) : earlier.could_act;
        Ending::end_handler(old, actions);
        hands.set(old.client, false);
        // told now, before the partner's return; the server's own news of
        // it, when the connection ends, is told no more
        old.out_told = true;
        PartnerNews news(PartnerNews::Kind::Out, old.client, old.shown_address());
        news.back_at_once = true;
        actions.push_back(DoorAction::tell(news));
    }
    return earlier;
}
