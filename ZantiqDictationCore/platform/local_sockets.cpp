/*
 * Keeps the configured table of hosts and sockets behind one mutex and matches http and https
 * addresses against it. route joins an entry's path to the runtime folder and checks that the
 * result stays inside that folder and names a socket file owned by this user. Every failure
 * becomes a couldntConnect NetworkError that ends with the start command. notAnswering reuses
 * route's checks for a socket that exists but gave no answer.
 */
#include "platform/local_sockets.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/web_address.h"

namespace zd {

namespace {

std::mutex& socketsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<LocalSocket>& configured() {
    static std::vector<LocalSocket> sockets;
    return sockets;
}

Error unreachable(const std::string& what, const LocalSocket& socket) {
    std::string message = what;
    // The hint and the command are added only when a command is configured, which leaves the
    // command as the message's last line.
    if (!socket.startCommand.empty()) message += LocalSockets::kStartHint + socket.startCommand;
    return Error(NetworkError{NetworkError::couldntConnect, message});
}

}  // namespace

void LocalSockets::configure(std::vector<LocalSocket> sockets) {
    for (auto& socket : sockets) {
        // Hosts are stored in lower case with one trailing dot removed, so "Svc.Local." becomes
        // "svc.local". A host that is just "." keeps its dot.
        std::transform(socket.host.begin(), socket.host.end(), socket.host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (socket.host.size() > 1 && socket.host.back() == '.') socket.host.pop_back();
    }
    std::lock_guard lock(socketsMutex());
    configured() = std::move(sockets);
}

std::string LocalSockets::hostOf(const std::string& url) {
    const auto address = WebAddress::parse(url);
    // An address that does not parse, or has another scheme, gives empty, which socketFor treats
    // as not served on a local socket.
    if (!address || (address->scheme != "http" && address->scheme != "https")) return {};
    return address->host;
}

namespace {

std::optional<LocalSocket> socketFor(const std::string& url) {
    const std::string host = LocalSockets::hostOf(url);
    if (host.empty()) return std::nullopt;
    std::lock_guard lock(socketsMutex());
    const auto& sockets = configured();
    const auto found = std::find_if(sockets.begin(), sockets.end(), [&](const auto& s) { return s.host == host; });
    if (found == sockets.end()) return std::nullopt;
    // Copied out so that the entry stays usable after the lock is released.
    return *found;
}

}  // namespace

std::optional<Error> LocalSockets::notAnswering(const std::string& url) {
    auto route = LocalSockets::route(url);
    if (!route) return std::nullopt;
    // A route that failed already carries the more precise reason.
    if (!*route) return route->error();
    const auto socket = socketFor(url);
    if (!socket) return std::nullopt;
    return unreachable("The service is not running at " + route->value().string() + ".", *socket);
}

std::optional<std::expected<std::filesystem::path, Error>> LocalSockets::route(const std::string& url) {
    const auto found = socketFor(url);
    if (!found) return std::nullopt;
    const LocalSocket& socket = *found;
    auto runtime = FileSystem::runtimeDirectory();
    if (!runtime) return std::unexpected(unreachable("The service cannot be reached: " + runtime.error().userMessage(), socket));
    // An absolute socket path replaces the runtime folder in the join. Normalizing removes ".."
    // steps, so "../x" ends up outside the folder and its relative form starts with "..".
    const std::filesystem::path path = (*runtime / socket.path).lexically_normal();
    const auto relative = path.lexically_relative(*runtime);
    if (relative.empty() || *relative.begin() == "..")
        return std::unexpected(unreachable("The service's socket " + path.string() + " is outside the private runtime folder " +
                                               runtime->string() + ".", socket));
    struct stat info {};
    // lstat, not stat: a symbolic link is judged as itself and fails the socket test below.
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(unreachable("The service is not running at " + path.string() + ".", socket));
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(unreachable("The service's socket " + path.string() + " is not one of this user's.", socket));
    return path;
}

}  // namespace zd
