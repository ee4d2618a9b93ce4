#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <vector>

class QTemporaryDir;

// Looks at the machine the way the tests need it.
class HostProbe {
public:
    // True when any process's command line or environment holds the text.
    static bool secret_in_processes(const QString &secret);
    // Regular files under `directory` whose bytes hold the text.
    static QStringList files_holding(const QString &directory, const QString &secret);
    // Proportional set size of the processes together, in KiB.
    static long pss_kb(const std::vector<pid_t> &pids);
    // System V shared memory segments, of every user.
    static int shared_memory_segments();
    // Those of them that `creators` made.
    static int shared_memory_of(const std::vector<pid_t> &creators);
    // Fills `dir` with links to the tools the program needs, less `missing`.
    static QString path_without(const QTemporaryDir &dir, const QStringList &missing);
};
