// A run's mark: read back exactly as written, nothing else taken for one,
// and the names of a run's private directories of every kind.
#include "runmark.h"

#include <QtTest>
#include <unistd.h>

// Checks that text of the form pid:start_time is read and written back unchanged, that a directory
// name made from a mark leads back to the same mark, and that a mark is alive only while both its
// pid and its start time fit a running process. Each _data slot fills the rows that Qt Test hands
// one by one to the slot of the same name without the suffix. The slots can run in any order: they
// share nothing but the process itself, whose own mark the last one starts from.
class TestRunMark : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<qulonglong>("start_time");
        QTest::newRow("a mark") << "4242:987654" << true << 4242 << qulonglong(987654);
        QTest::newRow("empty") << "" << false << 0 << qulonglong(0);
        QTest::newRow("no start time") << "4242" << false << 0 << qulonglong(0);
        QTest::newRow("trailing text") << "4242:987654x" << false << 0 << qulonglong(0);
        QTest::newRow("a third part") << "4242:1:2" << false << 0 << qulonglong(0);
        QTest::newRow("negative") << "-4242:1" << false << 0 << qulonglong(0);
        QTest::newRow("spaces") << " 4242:1" << false << 0 << qulonglong(0);
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, pid);
        QFETCH(qulonglong, start_time);
        const auto mark = RunMark::parse(text.toStdString());
        QCOMPARE(bool(mark), valid);
        // Rejected rows stop here. Their zero pid and start time only fill the columns and are
        // compared with nothing.
        if (mark) {
            QCOMPARE(int(mark->pid), pid);
            QCOMPARE(qulonglong(mark->start_time), start_time);
            QCOMPARE(QString::fromStdString(mark->text()), text);
        }
    }

    void directory_names_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("web root") << "";
        QTest::newRow("hooks") << "hooks";
    }
    void directory_names()
    {
        QFETCH(QString, kind);
        RunMark mark;
        mark.pid = 31337;
        mark.start_time = 4200000;
        std::string name = mark.directory_template("/base", kind.toStdString());
        QVERIFY(name.compare(0, 6, "/base/") == 0);
        name = name.substr(6);
        // The last six characters are the part to be filled in when a directory is made. Filling
        // them by hand gives a finished name without touching the disk.
        name.replace(name.size() - 6, 6, "a1B2c3");
        const auto read = RunMark::of_directory(name);
        QVERIFY(read);
        QVERIFY(*read == mark);
    }

    void foreign_directory_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("another program's") << "systemd-private-abc";
        QTest::newRow("no start time") << "veskor-share-4242-a1B2c3";
        QTest::newRow("start time not a number") << "veskor-share-4242-x-a1B2c3";
        QTest::newRow("kind not a word") << "veskor-share-4242-1-h00ks-a1B2c3";
        QTest::newRow("too many parts") << "veskor-share-4242-1-hooks-extra-a1B2c3";
        // Five characters after the last dash, one short of the six a finished name has.
        QTest::newRow("suffix too short") << "veskor-share-4242-1-a1B2c";
    }
    void foreign_directory_names()
    {
        QFETCH(QString, name);
        QVERIFY(!RunMark::of_directory(name.toStdString()));
    }

    void alive_only_while_its_launcher_lives()
    {
        const RunMark &own = RunMark::own();
        QCOMPARE(own.pid, ::getpid());
        QVERIFY(own.alive());
        RunMark reused = own;
        ++reused.start_time; // the same pid, started at another time
        QVERIFY(!reused.alive());
        RunMark gone;
        // Above 4194304, the highest pid Linux can be set to give out, so no process can hold it.
        gone.pid = 999999999;
        QVERIFY(!gone.alive());
    }
};

QTEST_APPLESS_MAIN(TestRunMark)
#include "tst_runmark.moc"
