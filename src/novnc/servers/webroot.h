// The proxy's private web root: the client's files without the private key, removed with the object.
#pragma once

#include "privatedirectory.h"

#include <stdexcept>
#include <string>

class WebRoot {
public:
    // The page the partner opens.
    static constexpr const char *PAGE = "share.html";
    struct NoClientException : std::runtime_error {
        explicit NoClientException(const std::string &client_directory);
    };
    struct NoPageException : std::runtime_error {
        explicit NoPageException(const std::string &page_directory);
    };

    // Links every entry of `client_directory` except `excluded_name`, and
    // every entry of `page_directory` (the tool's own page), into a fresh
    // private directory; dead runs' web roots are tidied first.
    void create(const std::string &client_directory, const std::string &excluded_name, const std::string &page_directory);
    void remove() { directory.remove(); }
    const std::string &path() const { return directory.path(); }
    bool empty() const { return directory.empty(); }

private:
    PrivateDirectory directory;
};
