#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class FarHost;

// The partner's browser in the far host: one of the scripts in tests/e2e,
// which reports one JSON object a line and takes commands one a line.
class PartnerPage {
public:
    PartnerPage(const FarHost &far, const QString &script, const QStringList &arguments);
    ~PartnerPage();
    PartnerPage(const PartnerPage &) = delete;
    PartnerPage &operator=(const PartnerPage &) = delete;

    void send(const QString &command);
    // The next line holding `key`, or one holding "error".
    QJsonObject wait_for(const QString &key, int timeout_ms = 150000);

private:
    QProcess process;
    QByteArray buffer;
};

// The next of the reports a browser script (tests/e2e) prints, one JSON
// object a line, that holds `key`, or one holding "error"; `buffer` keeps
// what was read past it.
QJsonObject wait_for_report(QProcess &browser, QByteArray &buffer, const QString &key, int timeout_ms);

// A report as one line, for a failure's message.
QString as_text(const QJsonObject &object);
