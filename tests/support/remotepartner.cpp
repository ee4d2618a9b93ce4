/*
 * Runs Python client scripts as child processes and turns what they print into JSON objects or an
 * HTTP status and body. One-shot visits go through run_client, which reads the output after the
 * client has ended. Watches and the held connection instead take whole lines while the client
 * runs, through next_line, and what was read past a line stays in a buffer for the next call.
 * Failures come back as values, an "error" key or status 0, so the caller has to look for them.
 */
#include "remotepartner.h"

#include <QElapsedTimer>
#include <QJsonDocument>

// Text that is not a JSON object gives an empty object, which run_client takes as a failed visit.
static QJsonObject first_json_line(const QByteArray &output)
{
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    return QJsonDocument::fromJson(line).object();
}

// The client's next line as JSON, taken from `output` (what it printed so
// far); an error naming what came when no whole line did within `timeout_ms`.
static QJsonObject next_line(QProcess &client, QByteArray &output, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // A line left over from an earlier read is returned without waiting, even when the client has
    // ended. Otherwise the wait goes in slices of 50 ms, so the time limit and the client's end
    // are noticed soon.
    while (!output.contains('\n') && timer.elapsed() < timeout_ms && client.state() != QProcess::NotRunning) {
        client.waitForReadyRead(50);
        output += client.readAllStandardOutput();
    }
    // Picks up what the client printed just before it ended, which the loop may not have read.
    output += client.readAllStandardOutput();
    const int newline = output.indexOf('\n');
    if (newline < 0)
        return QJsonObject{{"error", QString("nothing within %1 ms: %2")
                                         .arg(timeout_ms)
                                         .arg(QString::fromUtf8(output + client.readAllStandardError()))}};
    const QJsonObject line = first_json_line(output);
    // Drops the line with its newline: with the newline at index 10, 11 bytes go and the next call
    // starts at the following line.
    output.remove(0, newline + 1);
    return line;
}

QJsonObject RemotePartner::visit(int web_port, const QString &password, int x, int y, const QString &source)
{
    QStringList arguments{QString::number(web_port), password};
    if (x >= 0)
        arguments << "--pixel" << QString::number(x) << QString::number(y);
    if (!source.isEmpty())
        arguments << "--source" << source;
    return run_client(arguments, {});
}

QJsonObject RemotePartner::visit_from(const QString &host, int web_port, const QString &password, const QStringList &launcher)
{
    return run_client({QString::number(web_port), password, "--host", host}, launcher);
}

QJsonObject RemotePartner::run_client(const QStringList &client_arguments, const QStringList &launcher)
{
    // The launcher's words come first, so its first word is the program started and python3
    // becomes an argument; with an empty launcher python3 itself is started.
    const QStringList command = launcher + QStringList{"/usr/bin/python3", RFB_CLIENT} + client_arguments;
    QProcess client;
    client.start(command.first(), command.mid(1));
    client.closeWriteChannel();
    // waitForFinished is also false when the program could not be started, so that too is reported
    // as "timeout".
    if (!client.waitForFinished(40000)) {
        client.kill();
        client.waitForFinished(2000);
        return QJsonObject{{"error", "timeout"}};
    }
    const QByteArray out = client.readAllStandardOutput();
    QJsonObject result = first_json_line(out);
    // No JSON object came, so the error carries the raw output and standard error to show why.
    if (result.isEmpty())
        result.insert("error", QString::fromUtf8(out + client.readAllStandardError()));
    return result;
}

// A client that logs in, then, once `change` has run, reports what it saw
// within `timeout_ms`.
static QJsonObject watch_change(const QStringList &client_arguments, const std::function<void()> &change,
                                int timeout_ms)
{
    QProcess client;
    client.start("/usr/bin/python3", QStringList{RFB_CLIENT} + client_arguments);
    client.closeWriteChannel();
    QByteArray output;
    // Both calls of next_line share `output`, so a second line that arrives together with the
    // login's is kept for the second call.
    QJsonObject seen = next_line(client, output, 40000);
    // Without a successful login `change` never runs, and the caller gets the login's own report
    // or error.
    if (seen.value("auth").toString() == "ok") {
        change();
        seen = next_line(client, output, timeout_ms);
    }
    // The report is already taken, so the client need not end by itself.
    client.kill();
    client.waitForFinished(5000);
    return seen;
}

QJsonObject RemotePartner::watch(int web_port, const QString &password, int x, int y, const std::function<void()> &change,
                                 int timeout_ms)
{
    return watch_change({QString::number(web_port), password, "--pixel", QString::number(x), QString::number(y),
                         "--watch"},
                        change, timeout_ms);
}

QJsonObject RemotePartner::watch_column(int web_port, const QString &password, int x,
                                        const QMap<int, QString> &expected, const std::function<void()> &change,
                                        int within_ms)
{
    QStringList arguments{QString::number(web_port), password, "--column", QString::number(x),
                          "--within", QString::number(within_ms), "--expect"};
    // QMap goes through the rows in ascending order; row 5 expected as "FF0000" becomes the
    // argument "5=FF0000".
    for (auto row = expected.cbegin(); row != expected.cend(); ++row)
        arguments << QString::number(row.key()) + "=" + row.value();
    // the client itself gives up after within_ms, and says what it saw
    return watch_change(arguments, change, within_ms + 20000);
}

QPair<int, QByteArray> RemotePartner::fetch(int web_port, const QString &path)
{
    QProcess client;
    client.start("/usr/bin/python3", {HTTPS_GET, QString::number(web_port), path});
    client.closeWriteChannel();
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished(2000);
        return {0, {}};
    }
    // The script prints the status on the first line and the body after it: "200\nabc" gives 200
    // and "abc". The body stays raw bytes, later newlines included.
    const QByteArray out = client.readAllStandardOutput();
    const int newline = out.indexOf('\n');
    // Here the second value is not a body but what the script printed, for a failure's message.
    if (client.exitCode() != 0 || newline < 0)
        return {0, out + client.readAllStandardError()};
    return {out.left(newline).toInt(), out.mid(newline + 1)};
}

RemotePartner::RemotePartner(int web_port, const QString &password, const QString &source, const QString &host,
                 const QStringList &launcher)
{
    QStringList command = launcher + QStringList{"/usr/bin/python3", RFB_CLIENT, QString::number(web_port), password, "--hold"};
    if (!source.isEmpty())
        command << "--source" << source;
    if (!host.isEmpty())
        command << "--host" << host;
    // Returns without waiting for the login; wait_connected reports that, or an error when the
    // client did not start.
    process = std::make_unique<QProcess>();
    process->start(command.first(), command.mid(1));
    process->closeWriteChannel();
}

RemotePartner::~RemotePartner()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

QJsonObject RemotePartner::wait_connected(int timeout_ms)
{
    return next_line(*process, output, timeout_ms);
}

// True needs both the client's exit and its own report of the disconnection, so a client that
// merely crashed does not count. The whole buffer is searched, including what wait_connected read
// past its line.
bool RemotePartner::wait_disconnected(int timeout_ms)
{
    if (process->state() != QProcess::NotRunning)
        process->waitForFinished(timeout_ms);
    output += process->readAllStandardOutput();
    return process->state() == QProcess::NotRunning && output.contains("\"disconnected\": true");
}
