// The proxy's private web root: the client's files without the private key, removed with the object.
#include "webroot.h"

#include "handles.h"
#include "systemerror.h"

#include <unistd.h>

WebRoot::NoClientException::NoClientException(const std::string &client_directory)
    : std::runtime_error("Клиент noVNC не найден в " + client_directory + ".")
{
}

void WebRoot::create(const std::string &client_directory, const std::string &excluded_name)
{
    remove();
    // the page the partner opens: without it there is no client to serve
    if (::access((client_directory + "vnc.html").c_str(), R_OK) != 0)
        throw NoClientException(client_directory);
    DirectoryStream client(client_directory);
    if (!client.opened())
        throw NoClientException(client_directory);
    PrivateDirectory::remove_abandoned();
    directory.create("", "Не удалось создать каталог для клиента noVNC");
    for (std::string name; client.next(name);) {
        if (name == excluded_name)
            continue;
        if (::symlink((client_directory + name).c_str(), (path() + "/" + name).c_str()) != 0) {
            const int error = errno;
            remove();
            throw SystemError("Не удалось подготовить каталог для клиента noVNC", error);
        }
    }
}
