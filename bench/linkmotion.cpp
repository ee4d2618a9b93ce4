// Motion on the desktop and how much of it the partner's canvas shows.
#include "linkmotion.h"

#include "desktop.h"
#include "partnerlink.h"
#include "partnerruns.h"

#include <QJsonDocument>
#include <QProcessEnvironment>
#include <cstdio>

Motion::Motion(const Desktop &desktop, const QString &kind)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", desktop.display());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(MOTION_PROGRAM, {kind});
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    if (process.canReadLine())
        layout = QJsonDocument::fromJson(process.readLine()).object();
    if (layout.isEmpty())
        fprintf(stderr, "the %s motion did not start\n", qPrintable(kind));
}

Motion::~Motion()
{
    // it leaves the root as its background before it ends
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void shown(Browser &browser, const PartnerLink &link, const Motion &motion, int ms, double &frames_per_s,
           double &bytes_per_s)
{
    frames_per_s = bytes_per_s = -1;
    if (!motion.ok())
        return;
    long long wire = -1;
    double counting_from = -1;
    const QJsonObject result = browser.ask(
        {{"motion", motion.layout}, {"ms", ms}},
        [&] {
            wire = link.bytes_toward_partner();
            counting_from = now_ms();
        },
        30000 + ms);
    const long long sent = link.bytes_toward_partner() - wire;
    if (counting_from < 0 || !result.value("samples").toInt())
        return;
    frames_per_s = result.value("frames").toDouble() * 1000.0 / result.value("ms").toDouble(ms);
    // the counter's span is this side's: the page's answer arrives a moment after its end
    bytes_per_s = wire >= 0 ? sent * 1000.0 / (now_ms() - counting_from) : result.value("bytes").toDouble() * 1000.0 / ms;
}
