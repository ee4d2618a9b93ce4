#pragma once

#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A remote partner: an RFB client over the proxy's TLS WebSocket.
class RemotePartner {
public:
    // One connection that authenticates, reads the screen size and, when
    // x >= 0, the colour of one pixel, then leaves; from the loopback
    // address `source` when given.
    static QJsonObject visit(int web_port, const QString &password, int x = -1, int y = -1,
                             const QString &source = {});
    // The same from `host`, the client started through `launcher` (for
    // instance "ip netns exec NAME") when given.
    static QJsonObject visit_from(const QString &host, int web_port, const QString &password,
                                  const QStringList &launcher = {});

    // One connection that sees the whole screen, runs `change` once it has,
    // and then asks for the area at the origin again along with every
    // frame, as a page sending an area again does, until pixel (x, y)
    // changes colour: {"changed": [r, g, b]}, or an error when it has not
    // within `timeout_ms` of the change.
    static QJsonObject watch(int web_port, const QString &password, int x, int y, const std::function<void()> &change,
                             int timeout_ms);

    // One connection that sees the whole screen, runs `change` once it has,
    // and then asks for the column at x afresh every 50 ms until each row
    // of `expected` has its colour ("RRGGBB"): {"matched": true}, or what
    // the rows last were when they have not within `within_ms` of the login:
    // {"seen": {"Y": "RRGGBB"}}.
    static QJsonObject watch_column(int web_port, const QString &password, int x, const QMap<int, QString> &expected,
                                    const std::function<void()> &change, int within_ms);

    // Status and body of an HTTPS GET of the proxy; status 0 when it failed.
    static QPair<int, QByteArray> fetch(int web_port, const QString &path);

    // A connection that stays until the server ends it; started through
    // `launcher` (for instance "ip netns exec NAME") with --host `host` when given.
    RemotePartner(int web_port, const QString &password, const QString &source = {}, const QString &host = {},
                  const QStringList &launcher = {});
    ~RemotePartner();
    QJsonObject wait_connected(int timeout_ms = 20000);
    bool wait_disconnected(int timeout_ms = 10000);

private:
    static QJsonObject run_client(const QStringList &client_arguments, const QStringList &launcher);
    std::unique_ptr<QProcess> process;
    QByteArray output;
};
