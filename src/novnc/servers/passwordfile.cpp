// The run's VNC password file: storing a password with x11vnc -storepasswd, replacing it at once, and removing it and the files of this host's dead runs.
#include "passwordfile.h"

#include "deadline.h"
#include "handles.h"
#include "systemerror.h"
#include "text.h"
#include "vncdirectory.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// x11vnc creates the file with the caller's umask and narrows it to 0600 only
// afterwards: another user could open it in between and read it once written
const std::string PasswordFile::SETPASSWORD_COMMAND = std::string("umask 077 ; mkdir -p -m 700 ") +
                                                      VncDirectory::SHELL_PATH + " ; x11vnc -storepasswd {file}";

namespace {

const char *const PREFIX = "paswd-";
const char *const STAGED_SUFFIX = ".new";

// What x11vnc -storepasswd reads on standard input: the password, its
// confirmation, and "yes" to replacing an earlier file.
std::string storing_answers(const std::string &password)
{
    return password + "\n" + password + "\ny\n";
}

std::string storing_command_for(const std::string &file)
{
    std::string command = PasswordFile::SETPASSWORD_COMMAND;
    return command.replace(command.find("{file}"), 6, file);
}

// The host name as it may stand unquoted in a command line and in a file name.
std::string host_name()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        return "localhost";
    std::string name = host;
    for (char &c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            c = '_';
    }
    return name.substr(0, 64);
}

std::string own_prefix()
{
    return PREFIX + host_name() + "-";
}

std::string own_name()
{
    return own_prefix() + std::to_string(::getpid());
}

} // namespace

PasswordFile::UnsafeDirectoryException::UnsafeDirectoryException(const std::string &message)
    : std::runtime_error(message)
{
}

PasswordFile::NoHomeException::NoHomeException()
    : std::runtime_error("Не задан домашний каталог пользователя (переменная HOME).")
{
}

PasswordFile::~PasswordFile()
{
    const std::string directory = VncDirectory::path();
    if (owned && !directory.empty()) {
        ::unlink((directory + "/" + own_name()).c_str());
        ::unlink((directory + "/" + own_name() + STAGED_SUFFIX).c_str());
    }
}

std::string PasswordFile::shell_path()
{
    return std::string(VncDirectory::SHELL_PATH) + "/" + own_name();
}

void PasswordFile::begin(const std::string &password)
{
    if (VncDirectory::path().empty())
        throw NoHomeException();
    prepare();
    const std::string answers = storing_answers(password);
    storing_command = storing_command_for(shell_path());
    storing = std::make_unique<Shell::Job>(storing_command, &answers);
}

std::string PasswordFile::finish()
{
    if (!storing)
        return {};
    const std::unique_ptr<Shell::Job> job = std::move(storing);
    return job->output();
}

void PasswordFile::abandon()
{
    storing.reset();
}

void PasswordFile::wait_for_directory(int timeout_ms) const
{
    const std::string directory = VncDirectory::path();
    const Deadline deadline(timeout_ms);
    for (;;) {
        struct stat info {};
        if (directory.empty() || ::stat(directory.c_str(), &info) == 0 || !storing || storing->ended() ||
            deadline.passed())
            return;
        // a few milliseconds at most: the store's shell makes it before
        // anything else
        ::poll(nullptr, 0, 1);
    }
}

void PasswordFile::replace(const std::string &password)
{
    const std::string file = VncDirectory::path() + "/" + own_name();
    const std::string staged = file + STAGED_SUFFIX;
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT)
        throw SystemError("Не удалось удалить старый файл " + staged);
    const std::string answers = storing_answers(password);
    Shell::run(storing_command_for(shell_path() + STAGED_SUFFIX), &answers);
    if (::rename(staged.c_str(), file.c_str()) != 0)
        throw SystemError("Не удалось заменить файл пароля " + file);
}

void PasswordFile::prepare()
{
    const std::string directory = VncDirectory::path();
    struct stat info {};
    if (directory.empty() || ::stat(directory.c_str(), &info) != 0)
        return; // made by the storing command, with mode 0700
    if (!S_ISDIR(info.st_mode))
        throw UnsafeDirectoryException(directory + " — не каталог; пароль VNC хранить негде.");
    if (info.st_uid != ::geteuid())
        throw UnsafeDirectoryException("Каталог " + directory +
                                       " принадлежит другому пользователю; хранить в нём пароль VNC нельзя.");
    // whoever can write there could choose the password the server accepts;
    // others may still read or enter it: the store's files are 0600 from
    // their creation
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && ::chmod(directory.c_str(), 0700) != 0)
        throw SystemError("Не удалось закрыть каталог " + directory + " от других пользователей");
    owned = true;
    const std::string file = directory + "/" + own_name();
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw SystemError("Не удалось удалить старый файл " + file);
}

void PasswordFile::remove_stale()
{
    const std::string directory = VncDirectory::path();
    if (directory.empty())
        return;
    DirectoryStream entries(directory);
    // only this host's: a pid says nothing about a run on another host
    const std::string prefix = own_prefix();
    for (std::string name; entries.next(name);) {
        if (name.compare(0, prefix.size(), prefix) != 0 || !text::is_decimal(name.substr(prefix.size())))
            continue;
        // this run's file, and those of runs that ended without their clean-up
        const std::string pid = name.substr(prefix.size());
        if (pid == std::to_string(::getpid()) || ::access(("/proc/" + pid).c_str(), F_OK) != 0)
            ::unlink((directory + "/" + name).c_str());
    }
}
