// The proxy's private web root: the client's files without the private key, removed with the object.
#pragma once

#include <stdexcept>
#include <string>

class WebRoot {
public:
    struct CreateFailedException : std::runtime_error {
        explicit CreateFailedException(const std::string &message);
    };

    WebRoot() = default;
    WebRoot(const WebRoot &) = delete;
    WebRoot &operator=(const WebRoot &) = delete;
    ~WebRoot();

    // Links every entry of `client_directory` except `excluded_name` into a
    // fresh private directory.
    void create(const std::string &client_directory, const std::string &excluded_name);
    void remove();
    const std::string &path() const { return root; }
    // Where a run's private directories go: the user's runtime directory
    // when its path may stand unquoted in a command line, else /tmp.
    static std::string private_base();
    // A mkdtemp template for a private directory of this run, named
    // "veskor-share-<pid>-<start time>[-<kind>]-XXXXXX" under private_base(),
    // so that a later run removes it once this launcher is gone.
    static std::string run_directory_template(const std::string &kind);
    bool empty() const { return root.empty(); }

private:
    std::string root;
};
