/*
 * Answers questions about the whole machine from /proc and the file system: who holds a text,
 * which shared memory exists, how much memory processes take. No state is kept between calls, so
 * each answer is a snapshot, and a change shows only by comparing two calls. The one method that
 * alters something is path_without, which puts links in the caller's directory.
 */
#include "hostprobe.h"

#include "processtable.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

bool HostProbe::secret_in_processes(const QString &secret)
{
    // The kernel separates arguments and variables by NUL bytes, so a text that spans two
    // arguments is not found.
    const std::string text = secret.toStdString();
    for (pid_t pid : ProcessTable::all_pids()) {
        const std::string base = "/proc/" + std::to_string(pid);
        if (ProcessTable::read_file(base + "/cmdline").find(text) != std::string::npos ||
            ProcessTable::read_file(base + "/environ").find(text) != std::string::npos)
            return true;
    }
    return false;
}

QStringList HostProbe::files_holding(const QString &directory, const QString &secret)
{
    QStringList found;
    // Without the Hidden flag, dot files and whatever lies in dot directories would be missed.
    QDirIterator files(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that cannot be opened is passed over, so an empty result speaks only for the
        // readable ones.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
            found << file.fileName();
    }
    return found;
}

int HostProbe::shared_memory_segments()
{
    // The first line is the heading: three line ends mean two segments.
    return QString::fromStdString(ProcessTable::read_file("/proc/sysvipc/shm")).count('\n') - 1;
}

int HostProbe::shared_memory_of(const std::vector<pid_t> &creators)
{
    int made = 0;
    const QStringList lines = QString::fromStdString(ProcessTable::read_file("/proc/sysvipc/shm")).split('\n');
    // "key shmid perms size cpid lpid nattch ..."
    for (int i = 1; i < lines.size(); ++i) {
        // The columns are padded with runs of spaces; simplified() makes them single, so that
        // field 4 is the creator's pid. The empty piece after the last line end has too few fields
        // to count.
        const QStringList fields = lines[i].simplified().split(' ');
        if (fields.size() >= 5 && std::find(creators.begin(), creators.end(), fields[4].toInt()) != creators.end())
            ++made;
    }
    return made;
}

QString HostProbe::path_without(const QTemporaryDir &dir, const QStringList &missing)
{
    const QStringList tools{"sh", "mkdir", "sed", "grep", "netstat", "ps", "x11vnc", "printf", "openssl"};
    for (const QString &tool : tools) {
        if (missing.contains(tool))
            continue;
        const QString found = QStandardPaths::findExecutable(tool);
        // A link that already exists stays, so a directory filled earlier still offers a tool now
        // listed as missing.
        if (!found.isEmpty())
            QFile::link(found, dir.filePath(tool));
    }
    return dir.path();
}

long HostProbe::pss_kb(const std::vector<pid_t> &pids)
{
    long total = 0;
    for (pid_t pid : pids) {
        QFile rollup(QString("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            // Shared pages are divided among their users, so the sum does not count them twice.
            // The colon keeps out "Pss_Anon:" and the like; a process already gone adds nothing.
            if (line.startsWith("Pss:"))
                total += line.mid(4).trimmed().split(' ').value(0).toLong();
        }
    }
    return total;
}
