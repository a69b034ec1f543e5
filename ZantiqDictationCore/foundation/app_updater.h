#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/config_manager.h"
#include "foundation/logger_protocol.h"
#include "foundation/software_updater.h"
#include "runtime/error.h"

namespace zd {

// The application's updater: owns the update engine, answers its question for the feed address,
// applies the configured check interval and automatic checking, and decides automatic downloading
// from the service's version check (an unsupported version downloads updates by itself).
//
// Configuration read each time it is needed (a value of another type counts as absent):
// "api.base_url", "updater.url", "version" ("0.0.0"), "build" ("0"),
// "updater.update_check_interval" (86400), "updater.auto_check" (true),
// "updater.auto_download" (false), and "updater.public_key", the base64 Ed25519 key that every
// downloaded release must be signed with (without it nothing is ever downloaded).
class AppUpdater : public SoftwareUpdaterDelegate {
public:
    // Asks the service whether the running version is supported; the completion gets the answer's
    // "supported" or the failure (the API client's checkVersion).
    using VersionCheck = std::function<void(std::function<void(std::expected<bool, Error>)>)>;

    struct Dependencies {
        VersionCheck versionCheck;
        // The application's update dialog; none shows nothing and only logs.
        std::shared_ptr<SoftwareUpdaterUserDriver> userDriver;
        std::shared_ptr<ConfigManager> config;     // required
        std::shared_ptr<LoggerProtocol> logger;    // required
        // The engine's transport, installer and download folder (required), and its schedule;
        // the version, the key and (when absent) the logger are filled in here.
        SoftwareUpdater::Options updaterOptions;
    };

    // Logs "Adding updater", starts the engine with this object as its delegate, then
    // configureUpdater(). Throws std::invalid_argument without the configuration or the logger,
    // and as the engine does without what it needs; never fails otherwise.
    explicit AppUpdater(Dependencies dependencies);
    ~AppUpdater() override;
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    const std::shared_ptr<SoftwareUpdater>& updaterController() const { return updaterController_; }

    std::string version() const;
    std::string build() const;
    // Whole seconds only: a text, a fraction or a value that is not positive gives 86400.
    double updateCheckInterval() const;
    bool autoCheck() const;
    bool autoDownload() const;

    // api.base_url + "/" + updater.url + "?version=" + version + "&build=" + build, joined exactly
    // so; none without either address part.
    std::optional<std::string> feedURLString(const SoftwareUpdater& updater) override;

    // Sets the interval and automatic checking, then asks the service's version check and applies
    // its answer to automatic downloading on a background queue.
    void configureUpdater();
    // An immediate check with the update dialog.
    void checkForUpdatesManually();

private:
    std::optional<ConfigValue> read(std::string_view keyPath) const;

    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<LoggerProtocol> logger_;
    VersionCheck versionCheck_;
    std::shared_ptr<SoftwareUpdater> updaterController_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by the version check's completion
};

}  // namespace zd
