// The proxy's private web root: the client's files without the private key, removed with the object.
#include "webroot.h"

#include "handles.h"
#include "systemerror.h"

#include <unistd.h>

WebRoot::NoClientException::NoClientException(const std::string &client_directory)
    : std::runtime_error("Клиент noVNC не найден в " + client_directory + ".")
{
}

WebRoot::NoPageException::NoPageException(const std::string &page_directory)
    : std::runtime_error("Страница партнёра не найдена в " + page_directory +
                         ". Переустановите программу (или запустите scripts/setup).")
{
}

namespace {

// Links `name` of `from` into `to`; false when it could not be.
bool link_entry(const std::string &from, const std::string &to, const std::string &name)
{
    return ::symlink((from + name).c_str(), (to + "/" + name).c_str()) == 0;
}

} // namespace

void WebRoot::create(const std::string &client_directory, const std::string &excluded_name, const std::string &page_directory)
{
    remove();
    // the page the partner opens, and the client's own that it shows:
    // without them there is no client to serve
    if (::access((client_directory + "vnc.html").c_str(), R_OK) != 0)
        throw NoClientException(client_directory);
    DirectoryStream client(client_directory);
    if (!client.opened())
        throw NoClientException(client_directory);
    if (::access((page_directory + PAGE).c_str(), R_OK) != 0)
        throw NoPageException(page_directory);
    DirectoryStream page(page_directory);
    PrivateDirectory::remove_abandoned();
    directory.create("", "Не удалось создать каталог для клиента noVNC");
    bool linked = true;
    for (std::string name; linked && client.next(name);)
        linked = name == excluded_name || link_entry(client_directory, path(), name);
    for (std::string name; linked && page.next(name);)
        linked = link_entry(page_directory, path(), name);
    if (!linked) {
        const int error = errno;
        remove();
        throw SystemError("Не удалось подготовить каталог для клиента noVNC", error);
    }
}
