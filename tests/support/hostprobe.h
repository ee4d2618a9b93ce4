#pragma once

#include <QString>
#include <QStringList>

class QTemporaryDir;

// Looks at the machine the way the tests need it.
class HostProbe {
public:
    // True when any process's command line or environment holds the text.
    static bool secret_in_processes(const QString &secret);
    // Regular files under `directory` whose bytes hold the text.
    static QStringList files_holding(const QString &directory, const QString &secret);
    // System V shared memory segments; x11vnc leaks its own when killed outright.
    static int shared_memory_segments();
    // Fills `dir` with links to the tools the program needs, less `missing`.
    static QString path_without(const QTemporaryDir &dir, const QStringList &missing);
};
