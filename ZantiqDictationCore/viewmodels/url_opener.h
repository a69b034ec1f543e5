#pragma once

#include <memory>

#include "platform/url_launcher.h"
#include "viewmodels/url_opener_protocol.h"

namespace zd {

// The framework's URL opener over the desktop's own (xdg-open on Linux): the desktop's answer is
// passed on unchanged.
class UrlOpener : public URLOpenerProtocol {
public:
    // `opener`: the desktop's opener, which the program's root makes.
    explicit UrlOpener(std::shared_ptr<UrlLauncher> opener);
    bool open(const std::string& url) override;

private:
    std::shared_ptr<UrlLauncher> opener_;
};

}  // namespace zd
