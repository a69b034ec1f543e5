#pragma once

#include <QProgressDialog>
#include <memory>
#include <optional>
#include <string>

#include "foundation/software_updater_user_driver.h"

namespace zd {

// The updater's dialogs: the result of a manual check, an offered update, the download's
// progress and the verified download ready to open. Only a file the updater verified reaches
// showReadyToInstall; the updater opens it when the user agrees, the dialog never does.
class UpdateDialog final : public SoftwareUpdaterUserDriver {
public:
    // `version`: the running program's version, which the "up to date" answer names; none: not known.
    explicit UpdateDialog(std::optional<std::string> version);
    ~UpdateDialog() override;

    void showUserInitiatedUpdateCheck() override;
    void showUpdateFound(const UpdateItem& item, bool userInitiated, std::function<void(Choice)> reply) override;
    void showUpdateNotFound() override;
    void showDownloadProgress(float fraction) override;
    void showReadyToInstall(const UpdateItem& item, const std::filesystem::path& verifiedFile,
                            std::function<void(Choice)> reply) override;
    void showUpdaterError(const Error& error) override;

private:
    void onMain(std::function<void()> work);
    std::optional<std::string> version_;
    std::unique_ptr<QProgressDialog> progress_;
};

}  // namespace zd
