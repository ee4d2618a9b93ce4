// The proxy's TLS certificate and key: the user's own, made on the first run and kept private under the user's data directory, and its fingerprint as browsers show it.
#pragma once

#include <stdexcept>
#include <string>

class ProxyCertificate {
public:
    struct UnusableException : std::runtime_error {
        explicit UnusableException(const std::string &message) : std::runtime_error(message) {}
    };

    // Makes the certificate and key when there are none (openssl), and
    // makes sure the key is the user's alone; throws UnusableException, or
    // Shell::CommandFailedException when openssl fails.
    void ensure() { ensure_in(directory()); }
    // The same in another directory (a benchmark's own).
    void ensure_in(const std::string &where);
    const std::string &certificate_path() const { return certificate; }
    const std::string &key_path() const { return key; }
    // "AB:CD:…", SHA-256 of the certificate, as browsers show it; after ensure().
    const std::string &fingerprint() const { return sha256; }
    // The SHA-256 fingerprint of the first certificate in `pem` ("AB:CD:…");
    // empty when there is none.
    static std::string fingerprint_of(const std::string &pem);

    // $XDG_DATA_HOME/veskor-share, or ~/.local/share/veskor-share; empty
    // without HOME.
    static std::string directory();

private:
    void make_directory(const std::string &path);
    void generate();
    void read_fingerprint();

    std::string certificate;
    std::string key;
    std::string sha256;
};
