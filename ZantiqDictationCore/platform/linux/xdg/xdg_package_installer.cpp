#include "platform/linux/xdg/xdg_package_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/xdg/desktop_entry.h"
#include "platform/linux/system/program_output.h"

extern char** environ;

namespace zd {

namespace fs = std::filesystem;

namespace {

Error launchError(PackageInstallError::Kind kind, const std::string& what) {
    return Error(PackageInstallError{kind, what});
}

}  // namespace

std::shared_ptr<PackageInstaller> PackageInstaller::make() { return std::make_shared<XdgPackageInstaller>(); }

XdgPackageInstaller::XdgPackageInstaller(std::chrono::milliseconds limit) : limit_(limit) {}

std::optional<std::string> XdgPackageInstaller::run(const std::vector<std::string>& argv) const {
    return programOutput(argv, limit_);
}

std::optional<std::string> XdgPackageInstaller::registeredHandler() const {
    // xdg-mime rather than g_app_info_get_default_for_type: it asks the desktop's own tool where
    // the desktop has one (what its file manager opens the package with), GIO only the lists.
    auto id = run({"xdg-mime", "query", "default", kMimeType});
    if (!id || id->empty() || id->find('\n') != std::string::npos) return std::nullopt;
    return id;
}

std::expected<void, Error> XdgPackageInstaller::install(const fs::path& file) {
    std::error_code ec;
    if (!file.is_absolute() || !fs::is_regular_file(file, ec)) {
        return std::unexpected(launchError(PackageInstallError::Kind::noPackage, "No package to install at " + file.string()));
    }
    const auto id = registeredHandler();
    if (!id) return std::unexpected(Error(NoPackageInstallerError{kMimeType, file.string()}));
    std::string stem = *id;
    if (stem.ends_with(".desktop")) stem.resize(stem.size() - std::strlen(".desktop"));
    const auto entry = DesktopEntry::findById(stem);
    if (!entry) {
        // Registered in mimeapps.list, but its desktop entry is gone: nothing can start it.
        return std::unexpected(Error(NoPackageInstallerError{kMimeType, file.string()}));
    }
    // gio starts the entry's Exec with the file as the desktop does, and ends once it started.
    if (!run({"gio", "launch", entry->path, file.string()})) {
        return std::unexpected(launchError(PackageInstallError::Kind::installerNotStarted, "The package installer " + *id + " could not be started for " + file.string()));
    }
    return {};
}

}  // namespace zd
