#include "platform/linux/xdg/xdg_url_launcher.h"
#include "platform/http_transport.h"
#include "platform/local_sockets.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace zd {

std::shared_ptr<UrlLauncher> UrlLauncher::make() { return std::make_shared<XdgUrlLauncher>(); }

namespace {

bool isWebAddress(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// A browser cannot reach a service on the user's local socket: the service is asked there where
// a browser should go for the address (its redirect). Other addresses go as they are; none when
// the service cannot say.
std::optional<std::string> browserAddress(const std::string& url) {
    if (!LocalSockets::route(url)) return url;
    HTTPRequest request;
    request.url = url;
    request.followRedirects = false;
    request.timeoutSeconds = 10;
    request.maxResponseBytes = 64 * 1024;
    std::promise<std::optional<std::string>> answer;
    auto transport = HTTPTransport::makeDefault("com.zantiqdictation.browseraddress");
    transport->send(std::move(request), [&answer](std::optional<std::string>, std::optional<HTTPResponse> response,
                                                  std::optional<Error>) {
        std::optional<std::string> location;
        if (response && response->statusCode >= 300 && response->statusCode < 400)
            location = response->headers.get("Location");
        answer.set_value(location && isWebAddress(*location) ? location : std::nullopt);
    });
    return answer.get_future().get();
}

// Reaps it in the background: xdg-open returns once the desktop's application has what it opens.
void reapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

XdgUrlLauncher::XdgUrlLauncher(std::string program, std::chrono::milliseconds handOffWait)
    : program_(std::move(program)), handOffWait_(handOffWait) {}

std::optional<pid_t> XdgUrlLauncher::spawn(const std::string& argument) { return spawnOpener(program_, argument); }

std::optional<pid_t> XdgUrlLauncher::spawnOpener(std::string program, const std::string& argument) {
    pid_t pid = 0;
    std::string copy = argument;
    char* argv[] = {program.data(), copy.data(), nullptr};
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return std::nullopt;
    return pid;
}

bool XdgUrlLauncher::open(const std::string& url) {
    // Only web addresses: anything else would let a configured value open a local file or program.
    if (!isWebAddress(url)) return false;
    if (LocalSockets::route(url)) {
        // Asking the local service first may take a moment: not on the caller's thread.
        std::thread([program = program_, url] {
            const auto address = browserAddress(url);
            if (const auto pid = address ? spawnOpener(program, *address) : std::nullopt) reapLater(*pid);
        }).detach();
        return true;
    }
    const auto pid = spawn(url);
    if (!pid) return false;
    reapLater(*pid);
    return true;
}

std::expected<void, Error> XdgUrlLauncher::openInBrowser(const std::string& url) {
    if (!isWebAddress(url)) return std::unexpected(Error(NoBrowserError{}));
    const auto address = browserAddress(url);
    if (!address) {
        // The user's own service did not answer: say so, naming its socket, rather than "no browser".
        if (auto route = LocalSockets::route(url); route && !*route) return std::unexpected(route->error());
        return std::unexpected(Error(NetworkError{NetworkError::couldntConnect, "The service gave no sign-in page for " + url + "."}));
    }
    const auto pid = spawn(*address);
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

bool XdgUrlLauncher::openFile(const std::filesystem::path& file) {
    std::error_code ec;
    // An absolute path starts with "/", so xdg-open never reads it as an option or an address.
    if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec)) return false;
    const auto pid = spawn(file.string());
    if (!pid) return false;
    reapLater(*pid);
    return true;
}

}  // namespace zd
