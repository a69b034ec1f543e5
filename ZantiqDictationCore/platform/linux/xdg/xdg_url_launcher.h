#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/url_launcher.h"

namespace zd {

// Hands the address to xdg-open as a single argument (no shell). `open` does not wait;
// `openInBrowser` waits up to `handOffWait` for xdg-open's answer: it fails at once when no
// browser is set up, and keeps running as long as a browser it started in the foreground does.
// An address that the user's own service answers on its local socket (LocalSockets) is first
// asked there for the page a browser can reach, which is what the browser gets.
class XdgUrlLauncher final : public UrlLauncher {
public:
    explicit XdgUrlLauncher(std::string program = "xdg-open",
                          std::chrono::milliseconds handOffWait = std::chrono::seconds(5));
    bool open(const std::string& url) override;
    std::expected<void, Error> openInBrowser(const std::string& url) override;
    // The file's absolute path goes to xdg-open as it is (no URL encoding to get wrong).
    bool openFile(const std::filesystem::path& file) override;

private:
    // Starts the opener with `argument` as its single argument; its process id, or none.
    std::optional<pid_t> spawn(const std::string& argument);
    static std::optional<pid_t> spawnOpener(std::string program, const std::string& argument);

    std::string program_;
    std::chrono::milliseconds handOffWait_;
};

}  // namespace zd
