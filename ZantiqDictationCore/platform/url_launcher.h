#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/error.h"

namespace zd {

// No program of this desktop took a web address: there is no browser to sign in with.
struct NoBrowserError {
    std::string userMessage() const {
        return "No web browser could be opened to sign in. Set a default web browser on this computer, then try again.";
    }
    std::string plainDescription() const { return "NoBrowserError"; }
    bool operator==(const NoBrowserError&) const = default;
};

// Opens a web address in the user's default browser, and a local file with the desktop's
// application for its type.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Whether the browser could be asked to open it. Web addresses (http, https) only. Returns
    // at once.
    virtual bool open(const std::string& url) = 0;
    // Opens the address and waits, a few seconds at most, until the desktop has handed it to a
    // browser: `NoBrowserError` when it has none. Blocks (never call it on the main queue).
    virtual std::expected<void, Error> openInBrowser(const std::string& url) {
        if (open(url)) return {};
        return std::unexpected(Error(NoBrowserError{}));
    }
    // Whether the desktop could be asked to open the local file `file` (an absolute path of an
    // existing regular file). An opener that handles no files answers false.
    virtual bool openFile(const std::filesystem::path& file) {
        (void)file;
        return false;
    }

    // The desktop's opener (xdg-open on Linux); the program's root makes the one the run uses.
    static std::shared_ptr<UrlLauncher> make();
};

}  // namespace zd
