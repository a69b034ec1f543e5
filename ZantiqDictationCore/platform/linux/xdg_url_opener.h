#pragma once

#include "platform/url_opener.h"

namespace zd {

// Hands the address to xdg-open as a single argument (no shell), without waiting for the browser.
class XdgURLOpener final : public URLOpener {
public:
    bool open(const std::string& url) override;
};

}  // namespace zd
