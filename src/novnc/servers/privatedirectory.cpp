// A private directory of the run (the web root, the hooks' pipes): made under the run's mark, removed by its owner, and tidied after a dead run.
#include "privatedirectory.h"

#include "handles.h"
#include "runmark.h"
#include "systemerror.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Works one level deep and ignores errors: a subdirectory would stay, and the root with it. Links
// are unlinked themselves, their targets untouched.
void remove_tree(const std::string &root)
{
    DirectoryStream entries(root);
    for (std::string name; entries.next(name);)
        ::unlink((root + "/" + name).c_str());
    ::rmdir(root.c_str());
}

} // namespace

std::string PrivateDirectory::base()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // For example, /run/user/1000 passes if writable, while a path with a space falls through to
    // /tmp.
    if (runtime && runtime[0] == '/' && std::strlen(runtime) < 200 &&
        std::all_of(runtime, runtime + std::strlen(runtime),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-", c); }) &&
        ::access(runtime, W_OK | X_OK) == 0)
        return runtime;
    return "/tmp";
}

void PrivateDirectory::create(const std::string &kind, const std::string &failure)
{
    // One object owns one directory; without this, a second call would lose track of the first.
    remove();
    std::string name = RunMark::own().directory_template(base(), kind);
    if (!::mkdtemp(name.data()))
        throw SystemError(failure);
    // Set only once mkdtemp has filled in the name, so after a throw the destructor has nothing to
    // delete.
    made = name;
}

void PrivateDirectory::remove()
{
    if (made.empty())
        return;
    remove_tree(made);
    made.clear();
}

void PrivateDirectory::remove_abandoned()
{
    const std::string where = base();
    DirectoryStream entries(where);
    for (std::string name; entries.next(name);) {
        const auto mark = RunMark::of_directory(name);
        if (!mark || mark->alive())
            continue;
        struct stat info {};
        const std::string path = where + "/" + name;
        // lstat judges the entry itself, so a link with a matching name is passed over, as is
        // another user's directory in /tmp.
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
            remove_tree(path);
    }
}
