/*
 * Opens URLs through the given URLOpener, or through URLOpener::shared() when none is given.
 */
#include "viewmodels/ns_workspace_url_opener.h"

namespace zd {

NSWorkspaceURLOpener::NSWorkspaceURLOpener(std::shared_ptr<URLOpener> opener)
    : opener_(opener ? std::move(opener) : URLOpener::shared()) {}

bool NSWorkspaceURLOpener::open(const std::string& url) { return opener_->open(url); }

}  // namespace zd
