// A partner back after a dropped link, as the front door sees it: the new
// connection from the address of a logged-in one that fell silent waits
// until the server has let the old one go (the server would otherwise never
// report the new login), the user hears once that the partner left and once
// that they came back, and what the user chose for them carries over.
#include "comeback.h"
#include "doorkeeper.h"

#include <QtTest>
#include <map>

namespace {

using Kind = DoorAction::Kind;

class Door {
public:
    Doorkeeper keeper;
    long long now = 1000000;
    std::vector<DoorAction> last;
    std::vector<std::string> told; // "in 0x1", "out 0x1"
    std::vector<pid_t> ended;
    std::map<unsigned long, Doorkeeper::SocketRow> rows;
    unsigned long next_socket = 1;

    void run(std::vector<DoorAction> actions)
    {
        last = std::move(actions);
        for (const DoorAction &action : last) {
            if (action.kind == Kind::EndHandler)
                ended.push_back(action.handler);
            if (action.kind == Kind::Tell && action.news.kind == PartnerNews::Kind::In)
                told.push_back("in " + action.news.client);
            if (action.kind == Kind::Tell && action.news.kind == PartnerNews::Kind::Out)
                told.push_back("out " + action.news.client);
        }
    }
    std::vector<Doorkeeper::SocketRow> table() const
    {
        std::vector<Doorkeeper::SocketRow> all;
        for (const auto &[socket, row] : rows)
            all.push_back(row);
        return all;
    }
    void look() { run(keeper.sockets_read(table(), now)); }
    // A connection from `address` that the server asks about: the answer.
    bool arrive(const std::string &client, const std::string &address)
    {
        const unsigned long socket = next_socket++;
        rows[socket] = {socket, *PeerAddress::from_text(address), 0, static_cast<pid_t>(socket + 10000), 0};
        look();
        run(keeper.accepted(client, static_cast<pid_t>(socket + 10000), now));
        for (const DoorAction &action : last) {
            if (action.kind == Kind::Answer && action.client == client)
                return action.yes;
        }
        return false;
    }
    // The server tells the client gone; its connection goes with it.
    void leave(const std::string &client, const std::string &state)
    {
        const Partner *partner = keeper.by_client(client);
        QVERIFY(partner);
        rows.erase(partner->socket);
        run(keeper.gone(client, state, now));
    }
    void silence(const std::string &client, long long silent_ms)
    {
        const Partner *partner = keeper.by_client(client);
        QVERIFY(partner);
        rows[partner->socket].silent_ms = silent_ms;
        look();
    }
};

const std::string PARTNER = "198.51.100.7";

} // namespace

class TestComeback : public QObject {
    Q_OBJECT

private slots:
    void the_old_connection_goes_once_the_partner_logs_in_again()
    {
        Door door;
        QVERIFY(door.arrive("0x1", PARTNER));
        door.run(door.keeper.logged_in("0x1", door.now));
        door.run(door.keeper.chose("0x1", PartnerChoice::ViewOnly, door.now));
        door.now += 6000;
        door.silence("0x1", 6000);
        door.now += 4000;

        // a connection from that address that gives no password, or a wrong
        // one, replaces nobody
        const pid_t old_handler = door.keeper.by_client("0x1")->handler;
        QVERIFY(door.arrive("0x2", PARTNER));
        door.leave("0x2", "PROTOCOL_VERSION");
        door.now += 1000;
        QVERIFY(door.arrive("0x3", PARTNER));
        door.leave("0x3", "AUTHENTICATION");
        QVERIFY(door.ended.empty());
        QCOMPARE(door.told, std::vector<std::string>{"in 0x1"});

        // the partner's own login: the old connection ended and told gone
        // then, as the user left it carried over, not asked again
        QVERIFY(door.arrive("0x4", PARTNER));
        door.run(door.keeper.logged_in("0x4", door.now));
        QCOMPARE(door.ended, std::vector<pid_t>{old_handler});
        QCOMPARE(door.told, (std::vector<std::string>{"in 0x1", "out 0x1", "in 0x4"}));
        QVERIFY(!door.keeper.may_act("0x4"));
        QVERIFY(door.keeper.by_client("0x4")->chosen);
    }

    void the_old_connection_ending_by_itself_is_let_settle()
    {
        Door door;
        QVERIFY(door.arrive("0x1", PARTNER));
        door.run(door.keeper.logged_in("0x1", door.now));
        door.now += 6000;
        door.silence("0x1", 6000);
        // its end arrives with the path's return, the partner right after it
        door.now += 4000;
        door.leave("0x1", "NORMAL");
        door.now += 10;
        QVERIFY(!door.arrive("0x2", PARTNER));
        door.leave("0x2", "PROTOCOL_VERSION");
        QVERIFY(door.ended.empty());
        door.now += Comeback::SETTLE_MS;
        QVERIFY(door.arrive("0x3", PARTNER));
        door.run(door.keeper.logged_in("0x3", door.now));
        QCOMPARE(door.told, (std::vector<std::string>{"in 0x1", "out 0x1", "in 0x3"}));
    }

    void a_partner_who_closed_the_page_comes_again_at_once()
    {
        Door door;
        QVERIFY(door.arrive("0x1", PARTNER));
        door.run(door.keeper.logged_in("0x1", door.now));
        door.now += 500;
        door.silence("0x1", 500);
        door.leave("0x1", "NORMAL");
        door.now += 10;
        QVERIFY(door.arrive("0x2", PARTNER));
    }

    void a_live_connection_of_the_same_address_stays()
    {
        Door door;
        QVERIFY(door.arrive("0x1", PARTNER));
        door.run(door.keeper.logged_in("0x1", door.now));
        door.now += 500;
        door.silence("0x1", 500);
        QVERIFY(door.arrive("0x2", PARTNER));
        QVERIFY(door.ended.empty());
        door.run(door.keeper.logged_in("0x2", door.now));
        QCOMPARE(door.told, (std::vector<std::string>{"in 0x1", "in 0x2"}));
        QVERIFY(door.keeper.may_act("0x1"));
    }

    void another_address_is_let_in_at_once()
    {
        Door door;
        QVERIFY(door.arrive("0x1", PARTNER));
        door.run(door.keeper.logged_in("0x1", door.now));
        door.now += 6000;
        door.silence("0x1", 6000);
        QVERIFY(door.arrive("0x2", "203.0.113.9"));
        QVERIFY(door.ended.empty());
    }
};

QTEST_GUILESS_MAIN(TestComeback)
#include "tst_comeback.moc"
