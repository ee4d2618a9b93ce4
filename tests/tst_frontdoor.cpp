// The front door of a real run: the user is told who comes in, where the
// sharing can be reached, and when it could not start, by a real
// notification daemon on a session bus of the test's own; a partner who
// mistypes once is not held back; a new password takes effect at once.
// (Guessing through the proxy is measured by the reliability suite.)
#include "desktop.h"
#include "farhost.h"
#include "notificationdesk.h"
#include "remotepartner.h"
#include "processtable.h"
#include "sharingrun.h"
#include "environmentoverride.h"
#include "vncrunner.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>

namespace {

// The SHA-256 fingerprint of the certificate the proxy presents, as
// openssl writes it ("AB:CD:…").
QString presented_fingerprint(int port)
{
    QProcess shell;
    shell.start("sh", {"-c", QString("openssl s_client -connect 127.0.0.1:%1 </dev/null 2>/dev/null | "
                                     "openssl x509 -noout -fingerprint -sha256").arg(port)});
    shell.waitForFinished(20000);
    const QString line = QString::fromLatin1(shell.readAllStandardOutput()).trimmed();
    return line.section('=', 1);
}

// This machine's non-loopback addresses, as a browser writes them in a URL.
QStringList own_addresses()
{
    QStringList found;
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return found;
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET &&
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr, text, sizeof text))
            found << QString::fromLatin1(text);
    }
    ::freeifaddrs(interfaces);
    return found;
}

} // namespace

class TestFrontDoor : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void the_user_is_told_where_and_who()
    {
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        QVERIFY2(run.wait_for_address(), qPrintable(run.standard_error()));
        const QString window = desktop->wait_for_window("Veskor");
        const QString password = desktop->copy_password(window);

        // the address with the real port, by name and by this machine's
        // addresses; it would stay until a partner is in (tst_partners), and
        // is closed here to be read
        const QString opened = desk.wait_for("Удалённый доступ открыт");
        QVERIFY2(opened.contains(run.address()), qPrintable(opened));
        const QStringList addresses = own_addresses();
        QVERIFY2(!addresses.isEmpty(), "this machine has no non-loopback address");
        for (const QString &address : addresses)
            QVERIFY2(opened.contains(QString("https://%1:%2/share.html").arg(address).arg(run.web_port())), qPrintable(opened));

        // the proxy's own certificate, its fingerprint told for the partner to compare
        QVERIFY2(opened.contains("Отпечаток сертификата (SHA-256): " + presented_fingerprint(run.web_port())),
                 qPrintable(opened));

        // who came and went, by the address the partner came from: a host of its own
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        QCOMPARE(RemotePartner::visit_from(FarHost::NEAR_ADDRESS, run.web_port(), password, far.launcher()).value("auth").toString(),
                 QString("ok"));
        QCOMPARE(desk.wait_for("Партнёр подключился").section('\n', 0, 0),
                 QString("Партнёр 198.18.0.2 подключился к рабочему столу."));
        QCOMPARE(desk.wait_for("Партнёр отключился").section('\n', 0, 0),
                 QString("Партнёр 198.18.0.2 отключился от рабочего стола."));
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains("Партнёр 198.18.0.2 отключился от рабочего стола."), 10000);
        QVERIFY(run.standard_output().contains("Партнёр 198.18.0.2 подключился к рабочему столу."));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void a_failed_start_is_notified()
    {
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address(), "DISPLAY="});
        QVERIFY(run.wait_for_exit());
        QCOMPARE(run.status(), 1);
        QCOMPARE(desk.wait_for("Удалённый доступ не запущен"), QString("Нет доступа к дисплэю.\n0"));
    }

    void without_a_notification_service_all_works()
    {
        NotificationDesk desk(desktop->display(), false);
        QVERIFY(desk.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        QVERIFY2(run.wait_for_address(), qPrintable(run.standard_error()));
        const QString password = desktop->copy_password(desktop->wait_for_window("Veskor"));
        QCOMPARE(RemotePartner::visit(run.web_port(), password).value("auth").toString(), QString("ok"));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void a_partner_who_mistypes_once_gets_in_at_once()
    {
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        QVERIFY(run.wait_for_address());
        const QString password = desktop->copy_password(desktop->wait_for_window("Veskor"));
        QString wrong = password;
        wrong[6] = QChar('0' + (password[6].digitValue() + 1) % 10);
        QCOMPARE(RemotePartner::visit(run.web_port(), wrong).value("auth").toString(), QString("failed"));
        QCOMPARE(RemotePartner::visit(run.web_port(), password).value("auth").toString(), QString("ok"));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void a_new_password_replaces_the_old_at_once()
    {
        // the file the server reads at every login is replaced whole
        QTemporaryDir home;
        EnvironmentOverride environment({{"HOME", home.path().toLocal8Bit()}, {"DISPLAY", desktop->display().toLocal8Bit()}});
        VncRunner runner;
        runner.set_password("1357913");
        runner.start_novnc();
        QCOMPARE(RemotePartner::visit(runner.web_port, "1357913").value("auth").toString(), QString("ok"));
        runner.change_password("8642086");
        QCOMPARE(RemotePartner::visit(runner.web_port, "1357913").value("auth").toString(), QString("failed"));
        QCOMPARE(RemotePartner::visit(runner.web_port, "8642086").value("auth").toString(), QString("ok"));
        runner.kill_vnc_processes();
    }
};

QTEST_GUILESS_MAIN(TestFrontDoor)
#include "tst_frontdoor.moc"
