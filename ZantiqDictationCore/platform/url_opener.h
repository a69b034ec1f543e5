#pragma once

#include <memory>
#include <string>

namespace zd {

// Opens a web address in the user's default browser.
class URLOpener {
public:
    virtual ~URLOpener() = default;
    // Whether the browser could be asked to open it.
    virtual bool open(const std::string& url) = 0;

    // The desktop's opener (xdg-open on Linux), created on first use.
    static std::shared_ptr<URLOpener> shared();
};

}  // namespace zd
