#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/error.h"

namespace zd {

// No application of this desktop installs software packages of the kind downloaded.
struct NoPackageInstallerError {
    std::string mimeType;  // the package's type, e.g. "application/vnd.debian.binary-package"
    std::string file;      // the downloaded package, left where it is

    std::string userMessage() const {
        return "No application to install software packages is set up on this computer (for " + mimeType +
               "). Install the update yourself from " + file + ", or set up a package installer and try again.";
    }
    std::string plainDescription() const { return "NoPackageInstallerError(" + mimeType + ")"; }
    bool operator==(const NoPackageInstallerError&) const = default;
};

// The package could not be handed to the installer.
struct PackageInstallError {
    enum class Kind {
        noPackage,           // nothing to install at the path given
        installerNotStarted  // the installer's program could not be started
    };
    Kind kind;
    std::string message;

    std::string userMessage() const { return message; }
    std::string plainDescription() const {
        return std::string("PackageInstallError.") + (kind == Kind::noPackage ? "noPackage" : "installerNotStarted") +
               "(\"" + message + "\")";
    }
    bool operator==(const PackageInstallError&) const = default;
};

// Hands a verified update package to the desktop's installer for it, which asks the user and
// installs. Blocks for a few seconds at most (never call it on the main queue).
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    // Starts the installer application registered for the package's type with `file` (an
    // absolute path of a regular file). `NoPackageInstallerError` when none is registered; another
    // error when it could not be started.
    virtual std::expected<void, Error> install(const std::filesystem::path& file) = 0;

    // The desktop's installer for Debian packages; the program's root makes the one the run uses.
    static std::shared_ptr<PackageInstaller> make();
};

}  // namespace zd
