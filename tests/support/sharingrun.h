#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <sys/types.h>
#include <vector>

class Desktop;

// One run of the real program on a test desktop, in a session of its own so
// that a signal can reach its whole process group.
class SharingRun {
public:
    // `environment` entries ("NAME=value") are added; "NAME=" with nothing
    // after the sign removes NAME.
    SharingRun(const Desktop &desktop, const QString &home, const QStringList &environment = {});
    // Started from `working_directory` (the home when empty), through
    // `wrapper` when given: a command line that ends by exec'ing "$0", the
    // program, so that its pid stays the launcher's.
    SharingRun(const Desktop &desktop, const QString &home, const QStringList &environment,
               const QString &working_directory, const QString &wrapper = {});
    ~SharingRun();

    static QString binary();

    bool wait_for_address(int timeout_ms = 40000);
    // Once the address is printed: the password, copied from the window
    // on `desktop` as the user copies it; empty when the run never got there.
    QString wait_for_password(const Desktop &desktop);
    bool wait_for_exit(int timeout_ms = 20000);
    // Exit code; -1 when a signal ended the program.
    int status() const;
    qint64 pid() const { return launcher_pid; }
    int web_port() const { return port; }
    // The UNIX socket the run's VNC server serves on (from its command line).
    QString server_socket() const;
    QString address() const { return address_line; }
    QString standard_error();
    QString standard_output();
    void send_signal(int signum, bool to_group = false) const;
    // Waits until the launcher catches `signum` (its handler is installed).
    bool wait_until_catching(int signum, int timeout_ms = 20000) const;

    // Processes of this run still alive (zombies do not count): those
    // carrying its mark and, unless `marked_only`, those naming its home.
    QStringList remaining(bool marked_only = false) const;
    bool wait_until_nothing_remains(int timeout_ms = 5000, bool marked_only = false) const;
    // Closes the run's window as the window manager's close button does.
    static void close_window(const Desktop &desktop);
    // What was wrong with the run's end: not ended, another status than
    // `status`, something of it left, its web port still open. Empty when
    // it ended cleanly.
    QString end_problem(int status = 0, bool marked_only = false);
    static bool port_listening(int port);
    // Live processes carrying the mark of the launcher `launcher`.
    static std::vector<pid_t> marked_by(qint64 launcher);

private:
    // Re-read from the files the run writes to: a pipe nobody reads while a
    // test waits would fill and stop the launcher.
    void read_streams();

    QTemporaryDir streams;
    std::unique_ptr<QProcess> process;
    qint64 launcher_pid = 0;
    QString home_path;
    QString address_line;
    QByteArray output;
    QByteArray errors;
    int port = 0;
    int exit_status = -1;
};

// Fails the test unless `run` ended with `status` and left nothing behind.
#define EXPECT_CLEAN_END(run, status)                                                                                  \
    do {                                                                                                               \
        const QString problem_ = (run).end_problem(status);                                                            \
        QVERIFY2(problem_.isEmpty(), qPrintable(problem_));                                                            \
    } while (0)
