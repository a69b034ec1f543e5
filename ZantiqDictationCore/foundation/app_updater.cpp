/*
 * Wires the update engine to the application's configuration. The constructor checks for a
 * configuration and a logger, then fills the engine's options with the version, build, public key
 * and logger. It then creates the engine with this object as delegate, starts it and calls
 * configureUpdater(). Every setting is read from the configuration on each call through read(),
 * and a value of the wrong type falls back to its default. configureUpdater() sets the interval
 * and automatic checking, then lets the version check's answer decide automatic downloading on a
 * worker queue. The destructor invalidates the engine so that no queued work calls back into a
 * destroyed delegate.
 */
#include "foundation/app_updater.h"

#include <cmath>
#include <stdexcept>

#include "foundation/software_updater_error.h"

namespace zd {

namespace {

constexpr double kDefaultCheckInterval = 86400;

}  // namespace

AppUpdater::AppUpdater(Dependencies dependencies)
    : config_(std::move(dependencies.config)),
      logger_(std::move(dependencies.logger)),
      versionCheck_(std::move(dependencies.versionCheck)) {
    if (!config_) throw std::invalid_argument("AppUpdater needs the configuration");
    if (!logger_) throw std::invalid_argument("AppUpdater needs a logger");
    logger_->info("Adding updater");

    // Version and build always overwrite what the caller passed. The key is set only when it is
    // configured as text, and the logger only when none was given.
    SoftwareUpdater::Options options = std::move(dependencies.updaterOptions);
    options.currentVersion = version();
    options.currentBuild = build();
    if (auto key = read("updater.public_key"); key && key->isString()) options.publicKey = *key->asString();
    if (!options.logger) options.logger = logger_;
    // A shared_ptr, so that configureUpdater() can hand the completion a weak reference instead of
    // ownership.
    updaterController_ = std::make_shared<SoftwareUpdater>(this, std::move(dependencies.userDriver), std::move(options));
    updaterController_->startUpdater();
    configureUpdater();
}

AppUpdater::~AppUpdater() {
    // The engine may outlive this object in work it still has queued; it must not call back here.
    updaterController_->invalidate();
}

std::optional<ConfigValue> AppUpdater::read(std::string_view keyPath) const { return config_->get(keyPath); }

std::string AppUpdater::version() const {
    auto value = read("version");
    return value && value->isString() ? *value->asString() : "0.0.0";
}

std::string AppUpdater::build() const {
    auto value = read("build");
    return value && value->isString() ? *value->asString() : "0";
}

double AppUpdater::updateCheckInterval() const {
    auto value = read("updater.update_check_interval");
    if (!value) return kDefaultCheckInterval;
    // A positive integer is used as is, e.g. 3600 gives 3600.0, while 0 or -5 give 86400.
    if (auto integer = value->asInteger()) return *integer > 0 ? static_cast<double>(*integer) : kDefaultCheckInterval;
    // A real holding a whole number is accepted like the integer it is.
    if (auto real = value->asReal(); real && std::isfinite(*real) && *real > 0 && std::floor(*real) == *real) {
        // E.g. 7200.0 returns 7200, while 7200.5, 0.0 or infinity fall through to the default.
        return *real;
    }
    return kDefaultCheckInterval;
}

bool AppUpdater::autoCheck() const {
    auto value = read("updater.auto_check");
    return value && value->isBool() ? *value->asBool() : true;
}

bool AppUpdater::autoDownload() const {
    auto value = read("updater.auto_download");
    return value && value->isBool() ? *value->asBool() : false;
}

std::optional<std::string> AppUpdater::feedURLString(const SoftwareUpdater&) {
    auto base = read("api.base_url");
    if (!base || !base->isString()) return std::nullopt;
    auto path = read("updater.url");
    if (!path || !path->isString()) return std::nullopt;
    // E.g. base "B", path "appcast", version "1.2", build "7" give
    // "B/appcast?version=1.2&build=7"; the values are joined as they are.
    return *base->asString() + "/" + *path->asString() + "?version=" + version() + "&build=" + build();
}

void AppUpdater::configureUpdater() {
    updaterController_->setUpdateCheckInterval(updateCheckInterval());
    updaterController_->setAutomaticallyChecksForUpdates(autoCheck());

    // alive_ is owned only by this object, so this weak copy expires when the updater is destroyed
    // and a late answer is ignored.
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<SoftwareUpdater> updater = updaterController_;
    auto logger = logger_;
    auto config = config_;
    // The completion holds copies of the logger and configuration and only a weak engine
    // reference, so it never touches this after destruction.
    auto apply = [alive, updater, logger, config](std::expected<bool, Error> result) {
        if (alive.expired()) return;  // the updater was released before the answer came
        TaskQueue::workerPool()->post([updater, logger, config, result] {
            auto controller = updater.lock();
            if (!controller) return;
            if (result) {
                // A version the service no longer supports fetches its update by itself.
                controller->setAutomaticallyDownloadsUpdates(!*result);
            } else {
                logger->log("Version check failed with error: " + result.error().plainDescription(),
                            LogCategory::network, LogLevel::error);
                // On failure the configured "updater.auto_download" decides, and it is false when
                // absent or not a bool.
                auto configured = config->get("updater.auto_download");
                controller->setAutomaticallyDownloadsUpdates(configured && configured->isBool() && *configured->asBool());
            }
        });
    };
    if (versionCheck_) {
        versionCheck_(std::move(apply));
    } else {
        // Without a version check the failure path runs at once, so automatic downloading follows
        // the configuration.
        apply(std::unexpected(Error(SoftwareUpdaterError{SoftwareUpdaterError::noVersionCheck, {}})));
    }
}

void AppUpdater::checkForUpdatesManually() { updaterController_->checkForUpdates(); }

}  // namespace zd
