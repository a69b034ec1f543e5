/*
 * Probes the desktop services from environment variables plus at most one unix-socket connection,
 * or a dbus-send query for bus names. Each probe turns its variable (DISPLAY,
 * DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER) into a socket path for canConnect, and takes a value
 * naming a transport it cannot check as present. sessionBusHasName first requires hasSessionBus,
 * then shells out through runCommand. runsInAProcessOfItsOwn reruns the test binary with a flag
 * set; the rerun sees the flag and runs the body.
 */
#include "support/services.h"

#include "support/shell_command.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zd::test {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Connects to a unix socket; a leading '@' names an abstract socket.
bool canConnect(const std::string& path) {
    // sun_path must hold the path plus, for a filesystem socket, its terminating NUL; an empty
    // path has nothing to connect to.
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length is the family plus the path bytes; a filesystem path adds its NUL (the else
    // branch), while an abstract name, whose '@' becomes the leading NUL, is exactly its bytes:
    // "@/tmp/.X11-unix/X0" gives sizeof(sa_family_t) + 18.
    socklen_t len = sizeof(sa_family_t) + path.size();
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';
    else ++len;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

// The value of key=value inside a D-Bus address such as "unix:path=/run/bus,guid=...".
std::string addressField(const std::string& address, std::string_view key) {
    const auto colon = address.find(':');
    if (colon == std::string::npos) return "";
    size_t pos = colon + 1;
    while (pos < address.size()) {
        // A field ends at the next ',' or ';'; npos is the largest size_t, so min picks whichever
        // is found.
        const auto end = std::min(address.find(',', pos), address.find(';', pos));
        const std::string field = address.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (field.starts_with(std::string(key) + "=")) return field.substr(key.size() + 1);
        // A ';' starts the next address of a list, so only the first address is searched.
        if (end == std::string::npos || address[end] == ';') break;
        pos = end + 1;
    }
    return "";
}

}  // namespace

bool inCi() {
    std::string v = env("CI");
    // Lower-cased so "TRUE" counts too; any other value, such as "yes", reads as not CI.
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "true" || v == "1";
}

bool hasDisplay() {
    const std::string display = env("DISPLAY");
    if (display.empty()) return false;
    if (display[0] != ':') return true;  // a remote display: trust the variable
    // For ":1.0" the number is "1", the text between ':' and '.'; the filesystem socket and the
    // abstract one of the same name are both tried.
    const std::string number = display.substr(1, display.find('.') == std::string::npos ? std::string::npos : display.find('.') - 1);
    const std::string socket = "/tmp/.X11-unix/X" + number;
    return canConnect(socket) || canConnect("@" + socket);
}

bool hasSessionBus() {
    const std::string address = env("DBUS_SESSION_BUS_ADDRESS");
    // A non-unix address, such as tcp:, counts as present whenever it is set.
    if (!address.starts_with("unix:")) return !address.empty();
    if (auto path = addressField(address, "path"); !path.empty()) return canConnect(path);
    if (auto abstract = addressField(address, "abstract"); !abstract.empty()) return canConnect("@" + abstract);
    return true;  // another transport: trust the variable
}

bool hasPulse() {
    std::string server = env("PULSE_SERVER");
    if (server.empty()) {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        return !runtime.empty() && canConnect(runtime + "/pulse/native");
    }
    // "unix:" is five characters, leaving the socket path.
    if (server.starts_with("unix:")) return canConnect(server.substr(5));
    if (server.starts_with("/")) return canConnect(server);
    return true;  // a network server: trust the variable
}

bool sessionBusHasName(const std::string& name) {
    if (!hasSessionBus()) return false;
    const auto [out, status] = runCommand("dbus-send --session --print-reply --reply-timeout=2000 "
                                          "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                          "org.freedesktop.DBus.NameHasOwner 'string:" + name + "' 2>/dev/null");
    // The status is 0 only when dbus-send got a reply; the NameHasOwner reply prints "boolean
    // true" or "boolean false".
    return status == 0 && out.find("boolean true") != std::string::npos;
}

bool hasSecretService() { return sessionBusHasName("org.freedesktop.secrets"); }

bool hasAtspi() { return sessionBusHasName("org.a11y.Bus"); }

bool runsInAProcessOfItsOwn(const char* flag, const std::string& filter) {
    // In the rerun the flag is set, so this returns true at once and the body runs there.
    if (std::getenv(flag)) return true;
    char self[4096];
    // readlink does not NUL-terminate, hence one byte kept free and set below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(length, 0);
    if (length <= 0) return false;
    self[length] = '\0';
    const int status =
        std::system((std::string(flag) + "=1 '" + self + "' '--gtest_filter=" + filter + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test in its own process failed: " << status;
    // The starting process skips the body; its verdict is the child's exit status checked above.
    return false;
}

}  // namespace zd::test
