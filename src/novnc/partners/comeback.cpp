// A partner back after a dropped link: their page gave up a connection that fell silent and logged in again over a new one, while the old one, from the same address, still looks open here.
#include "comeback.h"

#include "ending.h"

Comeback::Earlier Comeback::take_over(const Partner &partner, std::vector<Partner> &partners, Hands &hands,
                                      long long now_ms, std::vector<DoorAction> &actions)
{
    Earlier earlier;
    for (Partner &old : partners) {
        // a live page of the same address (another tab, a colleague behind
        // the same router) keeps talking, and stays
        const bool silent = (old.heard_ms >= 0 && now_ms - old.heard_ms >= SILENT_MS) ||
                            (old.silent_seen_ms >= 0 && now_ms - old.silent_seen_ms <= LATELY_MS);
        // this machine's own viewers are many under one name: none of them
        // is taken for another's return
        if (&old == &partner || old.stage != Partner::Stage::LoggedIn || old.out_told || old.group != partner.group ||
            old.group == PeerAddress::LOOPBACK_GROUP || !silent)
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
