#include "platform/linux/xdg_url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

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

// Starts xdg-open with `argument` as its single argument (no shell) and reaps it in the
// background: xdg-open returns once the desktop's application has what it opens.
bool spawnXdgOpen(const std::string& argument) {
    pid_t pid = 0;
    std::string program = "xdg-open";
    std::string copy = argument;
    char* argv[] = {program.data(), copy.data(), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace

bool XdgURLOpener::open(const std::string& url) {
    // Only web addresses: anything else would let a configured value open a local file or program.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    return spawnXdgOpen(url);
}

bool XdgURLOpener::openFile(const std::filesystem::path& file) {
    std::error_code ec;
    // An absolute path starts with "/", so xdg-open never reads it as an option or an address.
    if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec)) return false;
    return spawnXdgOpen(file.string());
}

}  // namespace zd
