#pragma once

#include <memory>

#include "platform/url_launcher.h"
#include "viewmodels/url_opener_protocol.h"

namespace zd {

// The framework's URL opener over the desktop's own (xdg-open on Linux): the desktop's answer is
// passed on unchanged.
class UrlOpener : public URLOpenerProtocol {
public:
    // `opener` defaults to the desktop's shared opener.
    explicit UrlOpener(std::shared_ptr<UrlLauncher> opener = nullptr);
    bool open(const std::string& url) override;

private:
    std::shared_ptr<UrlLauncher> opener_;
};

}  // namespace zd
