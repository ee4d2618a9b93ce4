// The partner's browser in the far host, driven by a script of tests/e2e.
#include "partnerpage.h"

#include "farhost.h"

#include <QElapsedTimer>
#include <QJsonDocument>

PartnerPage::PartnerPage(const FarHost &far, const QString &script, const QStringList &arguments)
{
    process.setWorkingDirectory(E2E_DIR);
    // The launcher's first word becomes the program and the rest its arguments. A failed start is
    // not reported here but by the next wait_for().
    const QStringList command = far.launcher() + QStringList{"node", script} + arguments;
    process.start(command.first(), command.mid(1));
}

PartnerPage::~PartnerPage()
{
    // End of input lets the script close its browser itself; it is killed only after 30 s.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void PartnerPage::send(const QString &command)
{
    process.write((command + "\n").toUtf8());
}

QJsonObject PartnerPage::wait_for(const QString &key, int timeout_ms)
{
    // The buffer outlives the call, so lines that came together with the returned one are there
    // for the next wait.
    return wait_for_report(process, buffer, key, timeout_ms);
}

QJsonObject wait_for_report(QProcess &browser, QByteArray &buffer, const QString &key, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int newline;
        while ((newline = buffer.indexOf('\n')) >= 0) {
            const QJsonObject line = QJsonDocument::fromJson(buffer.left(newline)).object();
            buffer.remove(0, newline + 1);
            // Reports without the key are dropped for good, so waits must follow the order in
            // which the script reports. An error ends the wait whatever the key, and a line that
            // is not JSON parses to an empty object and is skipped.
            if (line.contains(key) || line.contains("error"))
                return line;
        }
        if (timer.elapsed() > timeout_ms || browser.state() == QProcess::NotRunning) {
            // the browser's last words, whole: a failure's message is cut short
            qWarning("the browser's console:\n%s", browser.readAllStandardError().right(20000).constData());
            return QJsonObject{{"error", "no \"" + key + "\" from the browser"}};
        }
        // Short waits let the loop check the deadline again; an unfinished line stays in the
        // buffer until its end arrives.
        browser.waitForReadyRead(200);
        buffer += browser.readAllStandardOutput();
    }
}

QString as_text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
