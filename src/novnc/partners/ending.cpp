// Ending a partner's connection: its proxy process at once, and for "Отключить" the server's own disconnect a second later and the user told when the client is still there after that.
#include "ending.h"

void Ending::end_handler(Partner &partner, std::vector<DoorAction> &actions)
{
    if (partner.handler <= 0 || partner.ended)
        return;
    DoorAction action(DoorAction::Kind::EndHandler, partner.client);
    action.handler = partner.handler;
    actions.push_back(action);
    partner.ended = true;
}

void Ending::begin_disconnect(Partner &partner, long long now_ms, std::vector<DoorAction> &actions)
{
    partner.disconnect_check_ms = now_ms + Doorkeeper::DISCONNECT_CHECK_MS;
    if (partner.handler > 0 && !partner.ended) {
        end_handler(partner, actions);
        partner.disconnect_step = 1;
    } else {
        actions.push_back(DoorAction(DoorAction::Kind::RemoteDisconnect, partner.client));
        partner.disconnect_step = 2;
    }
}

void Ending::disconnect_step(Partner &partner, long long now_ms, std::vector<DoorAction> &actions)
{
    if (!partner.disconnect_check_ms || now_ms < partner.disconnect_check_ms)
        return;
    if (partner.disconnect_step == 1) {
        actions.push_back(DoorAction(DoorAction::Kind::RemoteDisconnect, partner.client));
        partner.disconnect_step = 2;
        partner.disconnect_check_ms = now_ms + Doorkeeper::DISCONNECT_CHECK_MS;
    } else {
        actions.push_back(DoorAction::tell(PartnerNews(PartnerNews::Kind::DisconnectFailed, partner.client, partner.shown_address())));
        partner.disconnect_step = 3;
        partner.disconnect_check_ms = 0;
    }
}
