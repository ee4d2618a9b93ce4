// The proxy's TLS certificate and key: the user's own, made on the first run and kept private under the user's data directory, and its fingerprint as browsers show it.
#include "proxycertificate.h"

#include "handles.h"
#include "processtable.h"
#include "shell.h"
#include "systemerror.h"
#include "text.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const CERTIFICATE_NAME = "proxy-certificate.pem";
const char *const KEY_NAME = "proxy-key.pem";

bool holds(const std::string &path, const char *marker)
{
    return ProcessTable::read_file(path).find(marker) != std::string::npos;
}

bool exists(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string ProxyCertificate::directory()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/veskor-share";
    const char *home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.local/share/veskor-share" : std::string();
}

void ProxyCertificate::make_directory(const std::string &path)
{
    // the parents as any program makes them, the last one private
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !exists(path.substr(0, slash)))
        Shell::run("mkdir -p " + text::shell_quote(path.substr(0, slash)));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw SystemError("Не удалось создать каталог " + path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw UnusableException("Каталог " + path + " не принадлежит пользователю; ключ прокси хранить в нём нельзя.");
    if ((info.st_mode & 077) && ::chmod(path.c_str(), 0700) != 0)
        throw SystemError("Не удалось закрыть каталог " + path + " от других пользователей");
}

void ProxyCertificate::generate()
{
    // made beside the final names and moved into place, so that a run
    // interrupted here never leaves half a pair
    char host[256] = {};
    std::string name = ::gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "localhost";
    for (char &c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            c = '_';
    }
    const std::string suffix = ".new-" + std::to_string(::getpid());
    const std::string new_key = key + suffix, new_certificate = certificate + suffix;
    Shell::run("umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 "
               "-days 3650 -subj /CN=" + name + " -keyout " + text::shell_quote(new_key) + " -out " +
               text::shell_quote(new_certificate) + " 2>/dev/null");
    if (::rename(new_key.c_str(), key.c_str()) != 0 || ::rename(new_certificate.c_str(), certificate.c_str()) != 0)
        throw SystemError("Не удалось сохранить ключ прокси в " + certificate.substr(0, certificate.rfind('/')));
}

std::string ProxyCertificate::fingerprint_of(const std::string &pem)
{
    // the first certificate's base64 body is its DER form, which browsers hash
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const auto from = pem.find(begin), to = pem.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from)
        return {};
    static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string der;
    unsigned bits = 0;
    int count = 0;
    for (size_t at = from + begin.size(); at < to; ++at) {
        const char c = pem[at];
        if (c == '=')
            break;
        const auto value = ALPHABET.find(c);
        if (value == std::string::npos) {
            if (std::isspace(static_cast<unsigned char>(c)))
                continue;
            return {}; // not base64: not a certificate
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            der += static_cast<char>((bits >> count) & 0xff);
        }
    }
    if (der.empty())
        return {};
    // "AB:CD:…", as browsers and openssl show it
    static const char HEX[] = "0123456789ABCDEF";
    std::string shown;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char *>(der.data()), der.size(), digest);
    for (unsigned char byte : digest) {
        if (!shown.empty())
            shown += ':';
        shown += HEX[byte >> 4];
        shown += HEX[byte & 0x0f];
    }
    return shown;
}

void ProxyCertificate::read_fingerprint()
{
    // computed here: a program started at every run only for this cost
    // the start more than the hashing does
    sha256 = fingerprint_of(ProcessTable::read_file(certificate));
    if (sha256.empty())
        throw UnusableException("Сертификат прокси " + certificate + " повреждён. Удалите его и ключ " + key +
                                ": при следующем запуске будут созданы новые.");
}

void ProxyCertificate::ensure_in(const std::string &where)
{
    if (where.empty())
        throw UnusableException("Не задан домашний каталог пользователя (переменная HOME).");
    make_directory(where);
    certificate = where + "/" + CERTIFICATE_NAME;
    key = where + "/" + KEY_NAME;
    // runs of one user starting together make one pair, not two halves
    const UniqueFd lock(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
        throw SystemError("Не удалось открыть каталог " + where);
    if (!exists(certificate) && !exists(key))
        generate();
    if (!holds(certificate, "-----BEGIN CERTIFICATE-----") || !holds(key, "PRIVATE KEY-----"))
        throw UnusableException("Сертификат прокси " + certificate + " или его ключ " + key +
                                " отсутствует, недоступен или повреждён. Удалите оба файла: при следующем запуске "
                                "будут созданы новые.");
    // whoever could read the key could pose as this machine's proxy
    if (::chmod(key.c_str(), 0600) != 0)
        throw SystemError("Не удалось закрыть ключ прокси " + key + " от других пользователей");
    read_fingerprint();
}
