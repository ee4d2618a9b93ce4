#pragma once

#include <QJsonObject>
#include <QPair>
#include <QProcess>
#include <QString>
#include <memory>

// A remote partner: an RFB client over the proxy's TLS WebSocket.
class Partner {
public:
    // One connection that authenticates, reads the screen size and, when
    // x >= 0, the colour of one pixel, then leaves.
    static QJsonObject visit(int web_port, const QString &password, int x = -1, int y = -1);

    // Status and body of an HTTPS GET of the proxy; status 0 when it failed.
    static QPair<int, QByteArray> fetch(int web_port, const QString &path);

    // A connection that stays until the server ends it.
    Partner(int web_port, const QString &password);
    ~Partner();
    QJsonObject wait_connected(int timeout_ms = 20000);
    bool wait_disconnected(int timeout_ms = 10000);

private:
    std::unique_ptr<QProcess> process;
    QByteArray output;
};
