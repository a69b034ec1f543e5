/*
 * Forwards each open request to the held desktop launcher and returns its answer as is.
 */
#include "viewmodels/url_opener.h"

namespace zd {

UrlOpener::UrlOpener(std::shared_ptr<UrlLauncher> opener) : opener_(std::move(opener)) {}

bool UrlOpener::open(const std::string& url) { return opener_->open(url); }

}  // namespace zd
