#include "platform/linux/xdg_url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace zd {

std::shared_ptr<URLOpener> URLOpener::shared() {
    static auto instance = std::make_shared<XdgURLOpener>();
    return instance;
}

bool XdgURLOpener::open(const std::string& url) {
    // Only web addresses: anything else would let a configured value open a local file or program.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    pid_t pid = 0;
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // Reap it in the background; xdg-open returns once the browser has the address.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace zd
