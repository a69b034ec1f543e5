#pragma once

#include <string>

namespace zd {

// Opens an address with the desktop's handler for it.
class URLOpenerProtocol {
public:
    virtual ~URLOpenerProtocol() = default;
    // Whether the desktop accepted the address.
    virtual bool open(const std::string& url) = 0;
};

}  // namespace zd
