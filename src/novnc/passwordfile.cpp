// The run's VNC password file: a safe place for it, its name, and removing it and the files of this host's dead runs.
#include "passwordfile.h"

#include "text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const PREFIX = "paswd-";
const char *const STAGED_SUFFIX = ".new";

std::string vnc_directory()
{
    const char *home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.vnc" : std::string();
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

PasswordFile::~PasswordFile()
{
    const std::string directory = vnc_directory();
    if (owned && !directory.empty()) {
        ::unlink((directory + "/" + own_name()).c_str());
        ::unlink((directory + "/" + own_name() + STAGED_SUFFIX).c_str());
    }
}

std::string PasswordFile::staged_shell_path()
{
    return shell_path() + STAGED_SUFFIX;
}

void PasswordFile::clear_staged()
{
    const std::string staged = vnc_directory() + "/" + own_name() + STAGED_SUFFIX;
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT)
        throw UnsafeDirectoryException("Не удалось удалить старый файл " + staged + ": " + std::strerror(errno) + ".");
}

void PasswordFile::commit_staged()
{
    const std::string file = vnc_directory() + "/" + own_name();
    if (::rename((file + STAGED_SUFFIX).c_str(), file.c_str()) != 0)
        throw UnsafeDirectoryException("Не удалось заменить файл пароля " + file + ": " + std::strerror(errno) + ".");
}

std::string PasswordFile::shell_path()
{
    return "~/.vnc/" + own_name();
}

void PasswordFile::prepare()
{
    const std::string directory = vnc_directory();
    struct stat info {};
    if (directory.empty() || ::stat(directory.c_str(), &info) != 0)
        return; // made by the storing command, with mode 0700
    if (!S_ISDIR(info.st_mode))
        throw UnsafeDirectoryException(directory + " — не каталог; пароль VNC хранить негде.");
    if (info.st_uid != ::geteuid())
        throw UnsafeDirectoryException("Каталог " + directory +
                                       " принадлежит другому пользователю; хранить в нём пароль VNC нельзя.");
    // whoever can write there could choose the password the server accepts
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && ::chmod(directory.c_str(), 0700) != 0)
        throw UnsafeDirectoryException("Не удалось закрыть каталог " + directory +
                                       " от других пользователей: " + std::strerror(errno) + ".");
    owned = true;
    const std::string file = directory + "/" + own_name();
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw UnsafeDirectoryException("Не удалось удалить старый файл " + file + ": " + std::strerror(errno) + ".");
}

void PasswordFile::remove_stale()
{
    const std::string directory = vnc_directory();
    if (directory.empty())
        return;
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    // only this host's: a pid says nothing about a run on another host
    const std::string prefix = own_prefix();
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || !text::is_decimal(name.substr(prefix.size())))
            continue;
        // this run's file, and those of runs that ended without their clean-up
        const std::string pid = name.substr(prefix.size());
        if (pid == std::to_string(::getpid()) || ::access(("/proc/" + pid).c_str(), F_OK) != 0)
            ::unlink((directory + "/" + name).c_str());
    }
    ::closedir(dir);
}
