#pragma once

#include "platform/url_opener.h"

namespace zd {

// Hands the address to xdg-open as a single argument (no shell), without waiting for the browser.
class XdgURLOpener final : public URLOpener {
public:
    bool open(const std::string& url) override;
    // The file's absolute path goes to xdg-open as it is (no URL encoding to get wrong).
    bool openFile(const std::filesystem::path& file) override;
};

}  // namespace zd
