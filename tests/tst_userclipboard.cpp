// What the user copies goes only to partners who may act: the server sends
// its cut buffer to every client, so while a partner who may only watch is
// in, the user's copies are held back; once none is, the latest reaches the
// partners, and none before it ever did.
#include "desktop.h"
#include "farhost.h"
#include "notificationdesk.h"
#include "partnerhands.h"
#include "sharingrun.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// An application that copied `text` to the clipboard and serves it while
// it lives, as the user's editor does.
class Copier {
public:
    Copier(const Desktop &desktop, const QString &text)
    {
        QVERIFY(files.isValid());
        QFile file(files.filePath("copied"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", desktop.display());
        process.setProcessEnvironment(environment);
        process.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", file.fileName()});
        QVERIFY(process.waitForStarted());
    }
    ~Copier()
    {
        process.kill();
        process.waitForFinished(5000);
    }

private:
    QTemporaryDir files;
    QProcess process;
};

// The user's copies a partner has received, once the first has come (each
// read at the partner's next frame), within `timeout_ms`.
QStringList received(Controller &partner, int timeout_ms)
{
    QStringList texts;
    QElapsedTimer waited;
    waited.start();
    while (texts.isEmpty() && waited.elapsed() < timeout_ms) {
        const QJsonArray cuts = partner.ask("cuts").value("cuts").toArray();
        for (const QJsonValue &cut : cuts)
            texts << QString::fromUtf8(QByteArray::fromHex(cut.toString().toLatin1()));
    }
    return texts;
}

} // namespace

class TestUserClipboard : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void the_users_copies_reach_only_partners_who_may_act()
    {
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        const QStringList others = far.add_addresses(1);
        QCOMPARE(others.size(), 1);

        // a partner set to watch, then one who acts
        Controller watcher(run.web_port(), password, far);
        QCOMPARE(watcher.ask().value("auth").toString(), QString("ok"));
        QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — управление разрешено").arg(FarHost::FAR_ADDRESS)).isEmpty());
        QVERIFY(desk.pick("Только просмотр"));
        QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — только просмотр").arg(FarHost::FAR_ADDRESS)).isEmpty());
        Controller actor(run.web_port(), password, far, others.first());
        QCOMPARE(actor.ask().value("auth").toString(), QString("ok"));
        QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — управление разрешено").arg(others.first())).isEmpty());

        // the user copies twice while one of them watches
        const QString first = QString::fromUtf8("первое — только для управляющих");
        const QString latest = QString::fromUtf8("второе — ёЁ");
        auto first_copier = std::make_unique<Copier>(*desktop, first);
        QTRY_COMPARE_WITH_TIMEOUT(desktop->run("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), first, 10000);
        Copier latest_copier(*desktop, latest);
        QTRY_COMPARE_WITH_TIMEOUT(desktop->run("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), latest, 10000);
        first_copier.reset();

        // the watcher may act now: the latest copy reaches both, and the
        // server sends in order, so what either had before would come first
        QVERIFY(desk.pick("Разрешить управление"));
        QCOMPARE(received(actor, 20000), QStringList{latest});
        QCOMPARE(received(watcher, 20000), QStringList{latest});

        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }
};

QTEST_GUILESS_MAIN(TestUserClipboard)
#include "tst_userclipboard.moc"
