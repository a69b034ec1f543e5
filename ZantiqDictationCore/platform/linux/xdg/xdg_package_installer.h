#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/package_installer.h"

namespace zd {

// The application the desktop registers for Debian packages: its desktop entry is the default for
// application/vnd.debian.binary-package as `xdg-mime query default` answers (mimeapps.list, then
// the applications' caches), and `gio launch` starts that entry with the file, as the desktop's
// file manager would. Any thread.
class XdgPackageInstaller : public PackageInstaller {
public:
    static constexpr const char* kMimeType = "application/vnd.debian.binary-package";

    explicit XdgPackageInstaller(std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::expected<void, Error> install(const std::filesystem::path& file) override;

    // The desktop entry id registered for the type ("org.example.Installer.desktop"), or none.
    std::optional<std::string> registeredHandler() const;

private:
    // Runs `argv` and gives its standard output when it exits with 0 within the limit.
    std::optional<std::string> run(const std::vector<std::string>& argv) const;

    std::chrono::milliseconds limit_;
};

}  // namespace zd
