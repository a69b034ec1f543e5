#pragma once

#include <filesystem>
#include <functional>

#include "foundation/update_item.h"
#include "runtime/error.h"

namespace zd {

// The updater's user interface (the application's update dialog). Every call arrives on the main
// queue; a reply may be given later, from any thread, and at most once.
class SoftwareUpdaterUserDriver {
public:
    enum class Choice { install, later };

    virtual ~SoftwareUpdaterUserDriver() = default;

    // A check the user asked for has begun.
    virtual void showUserInitiatedUpdateCheck() = 0;
    // A newer release exists. `install` downloads and verifies it; `later` drops it.
    virtual void showUpdateFound(const UpdateItem& item, bool userInitiated, std::function<void(Choice)> reply) = 0;
    // The user asked and the running version is the newest.
    virtual void showUpdateNotFound() = 0;
    // Fraction of the release downloaded so far.
    virtual void showDownloadProgress(float fraction) = 0;
    // The release was downloaded and its digest and signature verified. On `install` the updater
    // hands the verified file to the desktop's package installer (the driver opens nothing
    // itself) and shows an error only when that fails; `later` keeps it until the next check.
    virtual void showReadyToInstall(const UpdateItem& item, const std::filesystem::path& verifiedFile,
                                    std::function<void(Choice)> reply) = 0;
    // A check, download, verification or installation failed. Only failures of work the user
    // asked for (or agreed to) are shown; failures of background checks are logged.
    virtual void showUpdaterError(const Error& error) = 0;
};

}  // namespace zd
