// The shared memory a server leaves is freed once the server has ended, and
// only its own: the segments of a process still running, and those of any
// other process, stay; one another process still holds goes when it lets go.
#include "hostprobe.h"
#include "servermemory.h"

#include <QDateTime>
#include <QtTest>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// A child that makes its segments, says so, and ends when told: like a
// server killed outright, it never removes them.
class SegmentMaker {
public:
    explicit SegmentMaker(int segments)
    {
        int ready[2], told[2];
        if (::pipe(ready) != 0 || ::pipe(told) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(told[1]);
            for (int i = 0; i < segments; ++i) {
                const int id = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
                if (id < 0 || ::write(ready[1], &id, sizeof id) != sizeof id)
                    ::_exit(1);
            }
            ::close(ready[1]);
            char byte;
            ::_exit(::read(told[0], &byte, 1) < 0 ? 1 : 0);
        }
        ::close(ready[1]);
        ::close(told[0]);
        end_fd = told[1];
        for (int id; ::read(ready[0], &id, sizeof id) == sizeof id;)
            ids.push_back(id);
        ::close(ready[0]);
    }
    ~SegmentMaker()
    {
        end();
        if (pid > 0)
            Reaper::wait(pid);
        for (int id : ids)
            ::shmctl(id, IPC_RMID, nullptr);
    }
    void end()
    {
        if (end_fd >= 0)
            ::close(end_fd);
        end_fd = -1;
    }

    pid_t pid = -1;
    std::vector<int> ids;

private:
    int end_fd = -1;
};

bool exists(int id)
{
    struct shmid_ds status {};
    return ::shmctl(id, IPC_STAT, &status) == 0;
}

} // namespace

class TestServerMemory : public QObject {
    Q_OBJECT

private slots:
    void what_an_ended_server_made_is_freed()
    {
        const int own = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        QVERIFY(own >= 0);
        SegmentMaker other(2);
        SegmentMaker server(3);
        QVERIFY(server.pid > 0 && other.pid > 0);
        QCOMPARE(int(server.ids.size()), 3);
        // one of them held by another process, as the X server holds the screen
        void *held = ::shmat(server.ids[0], nullptr, 0);
        QVERIFY(held != reinterpret_cast<void *>(-1));

        // running: nothing is taken from it
        QCOMPARE(ServerMemory::reap(server.pid), Reaper::Outcome::Running);
        QCOMPARE(HostProbe::shared_memory_of({server.pid}), 3);

        server.end();
        QTRY_VERIFY_WITH_TIMEOUT(Reaper::ended(server.pid), 10000);
        const pid_t ended = server.pid;
        QCOMPARE(ServerMemory::reap(server.pid), Reaper::Outcome::Reaped);
        server.pid = -1;
        for (int i = 1; i < 3; ++i)
            QVERIFY(!exists(server.ids[i]));
        // the held one stays usable until let go of, then goes too
        QVERIFY(exists(server.ids[0]));
        static_cast<char *>(held)[0] = 1;
        QCOMPARE(::shmdt(held), 0);
        QVERIFY(!exists(server.ids[0]));
        QCOMPARE(HostProbe::shared_memory_of({ended}), 0);

        // everyone else's stays
        QVERIFY(exists(own));
        QCOMPARE(HostProbe::shared_memory_of({other.pid}), 2);
        QCOMPARE(::shmctl(own, IPC_RMID, nullptr), 0);
    }

    // A segment its creator's id made before that process began (an
    // earlier process that had the id) is not the server's.
    void only_what_the_process_made_since_it_started_data()
    {
        QTest::addColumn<int>("since"); // seconds from now
        QTest::addColumn<int>("freed");
        QTest::newRow("made since") << -30 << 2;
        QTest::newRow("made before") << 30 << 0;
    }
    void only_what_the_process_made_since_it_started()
    {
        QFETCH(int, since);
        QFETCH(int, freed);
        SegmentMaker maker(2);
        QCOMPARE(ServerMemory::free_left_by(maker.pid, QDateTime::currentSecsSinceEpoch() + since), freed);
        QCOMPARE(HostProbe::shared_memory_of({maker.pid}), 2 - freed);
        // the process's own start counts: it started before it made them
        QCOMPARE(ServerMemory::free_left_by(maker.pid), 2 - freed);
        QCOMPARE(HostProbe::shared_memory_of({maker.pid}), 0);
    }

    void no_process_no_segments_freed_data()
    {
        QTest::addColumn<pid_t>("creator");
        QTest::newRow("no id") << pid_t(0);
        QTest::newRow("a group's id") << pid_t(-1);
        QTest::newRow("no such process") << pid_t(0x3fffffff);
    }
    void no_process_no_segments_freed()
    {
        QFETCH(pid_t, creator);
        SegmentMaker other(1);
        QCOMPARE(ServerMemory::free_left_by(creator), 0);
        QCOMPARE(HostProbe::shared_memory_of({other.pid}), 1);
    }
};

QTEST_GUILESS_MAIN(TestServerMemory)
#include "tst_servermemory.moc"
