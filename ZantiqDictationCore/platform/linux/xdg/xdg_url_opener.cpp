#include "platform/linux/xdg/xdg_url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace zd {

std::shared_ptr<URLOpener> URLOpener::shared() {
    static auto instance = std::make_shared<XdgURLOpener>();
    return instance;
}

namespace {

bool isWebAddress(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// Reaps it in the background: xdg-open returns once the desktop's application has what it opens.
void reapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

XdgURLOpener::XdgURLOpener(std::string program, std::chrono::milliseconds handOffWait)
    : program_(std::move(program)), handOffWait_(handOffWait) {}

std::optional<pid_t> XdgURLOpener::spawn(const std::string& argument) {
    pid_t pid = 0;
    std::string program = program_;
    std::string copy = argument;
    char* argv[] = {program.data(), copy.data(), nullptr};
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return std::nullopt;
    return pid;
}

bool XdgURLOpener::open(const std::string& url) {
    // Only web addresses: anything else would let a configured value open a local file or program.
    if (!isWebAddress(url)) return false;
    const auto pid = spawn(url);
    if (!pid) return false;
    reapLater(*pid);
    return true;
}

std::expected<void, Error> XdgURLOpener::openInBrowser(const std::string& url) {
    const auto pid = isWebAddress(url) ? spawn(url) : std::nullopt;
    if (!pid) return std::unexpected(Error(NoBrowserError{}));
    // xdg-open answers within moments when the desktop has no browser; a browser it runs in the
    // foreground keeps it running, which means the page is open.
    const auto deadline = std::chrono::steady_clock::now() + handOffWait_;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            return std::unexpected(Error(NoBrowserError{}));
        }
        if (done < 0 && errno != EINTR) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reapLater(*pid);
    return {};
}

bool XdgURLOpener::openFile(const std::filesystem::path& file) {
    std::error_code ec;
    // An absolute path starts with "/", so xdg-open never reads it as an option or an address.
    if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec)) return false;
    const auto pid = spawn(file.string());
    if (!pid) return false;
    reapLater(*pid);
    return true;
}

}  // namespace zd
