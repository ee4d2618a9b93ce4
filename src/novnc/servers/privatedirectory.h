// A private directory of the run (the web root, the hooks' pipes): made under the run's mark, removed by its owner, and tidied after a dead run.
#pragma once

#include <string>

class PrivateDirectory {
public:
    PrivateDirectory() = default;
    PrivateDirectory(const PrivateDirectory &) = delete;
    PrivateDirectory &operator=(const PrivateDirectory &) = delete;
    ~PrivateDirectory() { remove(); }

    // A fresh directory only the user can enter, its name telling `kind`;
    // throws SystemError with `failure` as what was being done.
    void create(const std::string &kind, const std::string &failure);
    // Its entries (links, pipes, plain files), then the directory itself.
    void remove();
    const std::string &path() const { return made; }
    bool empty() const { return made.empty(); }

    // Where they go: the user's runtime directory when its path may stand
    // unquoted in a command line, else /tmp.
    static std::string base();
    // Removes the user's directories of runs whose launcher is gone.
    static void remove_abandoned();

private:
    std::string made;
};
