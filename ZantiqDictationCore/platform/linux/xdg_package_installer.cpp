/*
 * Opens a Debian package with whatever application the desktop registers for its type. install
 * first checks the file, then asks xdg-mime for the default desktop entry id through run, resolves
 * that id to a desktop entry, and has gio launch start the entry with the file. run starts a
 * program without a shell, polls it until the instance's time limit, and hands back its trimmed
 * standard output only when it exits with status 0. Any failure returns an Error, either
 * NoPackageInstallerError or the GenericError from launchError.
 */
#include "platform/linux/xdg_package_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/desktop_entry.h"

extern char** environ;

namespace zd {

namespace fs = std::filesystem;

namespace {

// Both a missing package and an installer that could not be started come back as this one domain
// and code 1, told apart only by the message.
Error launchError(const std::string& what) {
    return Error(GenericError{"ZantiqDictation.PackageInstaller", 1, what});
}

}  // namespace

// One installer per process, built on the first call; later calls share it.
std::shared_ptr<PackageInstaller> PackageInstaller::shared() {
    static auto instance = std::make_shared<XdgPackageInstaller>();
    return instance;
}

XdgPackageInstaller::XdgPackageInstaller(std::chrono::milliseconds limit) : limit_(limit) {}

std::optional<std::string> XdgPackageInstaller::run(const std::vector<std::string>& argv) const {
    int out[2];
    // dup2 puts the write end on the child's standard output, and O_CLOEXEC closes both original
    // descriptors in the child when it runs the program.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (auto& a : copies) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    // The output is a line or two; the pipe never fills before the program ends.
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    int status = 0;
    bool ended = false;
    // Polls every 20 ms instead of blocking, so the limit can be kept; a waitpid error other than
    // EINTR also ends the loop, with ended still false.
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            ended = done == pid;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program not reaped by the deadline is killed and waited for, so no zombie is left; its
    // output is then refused below.
    if (!ended) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::string text;
    char buffer[4096];
    // Reading stops once 65536 bytes are held, so the last chunk can pass that by up to 4095
    // bytes.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0 && text.size() < 65536;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::string> XdgPackageInstaller::registeredHandler() const {
    auto id = run({"xdg-mime", "query", "default", kMimeType});
    // An empty answer means no handler is set, and an answer of several lines is not a single
    // desktop entry id.
    if (!id || id->empty() || id->find('\n') != std::string::npos) return std::nullopt;
    return id;
}

std::expected<void, Error> XdgPackageInstaller::install(const fs::path& file) {
    std::error_code ec;
    if (!file.is_absolute() || !fs::is_regular_file(file, ec)) {
        return std::unexpected(launchError("No package to install at " + file.string()));
    }
    const auto id = registeredHandler();
    if (!id) return std::unexpected(Error(NoPackageInstallerError{kMimeType, file.string()}));
    std::string stem = *id;
    // "foo.desktop" becomes "foo", the form DesktopEntry::findById takes.
    if (stem.ends_with(".desktop")) stem.resize(stem.size() - std::strlen(".desktop"));
    const auto entry = DesktopEntry::findById(stem);
    if (!entry) {
        // Registered in mimeapps.list, but its desktop entry is gone: nothing can start it.
        return std::unexpected(Error(NoPackageInstallerError{kMimeType, file.string()}));
    }
    // gio starts the entry's Exec with the file as the desktop does, and ends once it started.
    if (!run({"gio", "launch", entry->path, file.string()})) {
        return std::unexpected(launchError("The package installer " + *id + " could not be started for " + file.string()));
    }
    return {};
}

}  // namespace zd
