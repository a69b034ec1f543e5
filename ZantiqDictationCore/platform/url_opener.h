#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zd {

// Opens a web address in the user's default browser, and a local file with the desktop's
// application for its type.
class URLOpener {
public:
    virtual ~URLOpener() = default;
    // Whether the browser could be asked to open it. Web addresses (http, https) only.
    virtual bool open(const std::string& url) = 0;
    // Whether the desktop could be asked to open the local file `file` (an absolute path of an
    // existing regular file). An opener that handles no files answers false.
    virtual bool openFile(const std::filesystem::path& file) {
        (void)file;
        return false;
    }

    // The desktop's opener (xdg-open on Linux), created on first use.
    static std::shared_ptr<URLOpener> shared();
};

}  // namespace zd
