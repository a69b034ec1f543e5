#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/file_download.h"
#include "foundation/logger_protocol.h"
#include "foundation/software_updater_delegate.h"
#include "foundation/software_updater_error.h"
#include "foundation/software_updater_user_driver.h"
#include "foundation/update_item.h"
#include "platform/http_transport.h"
#include "runtime/task_queue.h"

namespace zd {

// The application's update engine. It checks a JSON feed (see UpdateItem) at the address its
// delegate gives, on a schedule and on request; downloads a newer release; checks the file's
// SHA-256 against the feed and the Ed25519 signature against the configured public key; and only
// then offers the verified file to the user driver. Nothing unverified is ever opened or run, and
// nothing is downloaded at all when no valid public key is configured.
//
// Always held in a std::shared_ptr (std::make_shared). Checks run on its serial queue
// "com.zantiqdictation.updater", verification on the download's own queue while the downloaded
// file still exists; the user driver is called on the main queue.
class SoftwareUpdater : public std::enable_shared_from_this<SoftwareUpdater> {
public:
    struct Options {
        std::string currentVersion = "0.0.0";
        std::string currentBuild = "0";
        // The developer's Ed25519 public key: the 32 raw bytes in base64.
        std::string publicKey;
        // Where verified releases are kept until installed (the program's is
        // defaultDownloadDirectory()); required.
        std::filesystem::path downloadDirectory;
        // Fetches the feed; required.
        std::shared_ptr<HTTPTransport> transport;
        // Hands a verified file to the installer (the program's is the desktop's package
        // installer); its error is what the user is shown. Required.
        std::function<std::expected<void, Error>(const std::filesystem::path&)> installer;
        // Delay of the first scheduled check after startUpdater().
        Duration initialCheckDelay = std::chrono::seconds(10);
        FileDownload::Timeouts downloadTimeouts;
        std::shared_ptr<LoggerProtocol> logger;  // required
    };

    // `delegate` must outlive the updater or call invalidate() first. Throws
    // std::invalid_argument, naming what is missing, without `options.logger`, `transport`,
    // `installer` or `downloadDirectory`.
    SoftwareUpdater(SoftwareUpdaterDelegate* delegate, std::shared_ptr<SoftwareUpdaterUserDriver> userDriver,
                    Options options);
    ~SoftwareUpdater();

    // Starts the scheduled checks (when automatic checking is on).
    void startUpdater();
    // Forgets the delegate and the user driver and stops scheduling.
    void invalidate();

    double updateCheckInterval() const;
    // Seconds between scheduled checks; a value that is not positive is ignored.
    void setUpdateCheckInterval(double seconds);
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    // When on, a release found by a scheduled check is downloaded and verified without asking.
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);

    // A check the user asked for, shown through the user driver from start to end.
    void checkForUpdates();
    // A silent check, as the schedule makes it.
    void checkForUpdatesInBackground();

    // Whether nothing asked of the updater is under way: no check asked for or running, no
    // download, no offer waiting for the user's answer. When it turns true after a check, all
    // that check did is done (a hand-over to the installer included) and everything it shows the
    // user has been posted to the main queue. Any thread.
    bool isIdle() const;
    // When the next scheduled check is due (a time already past while it is about to run); none
    // while nothing is scheduled: not started, automatic checking off, or invalidated. Any thread.
    std::optional<std::chrono::steady_clock::time_point> nextScheduledCheck() const;

    // Whether (version, build) is newer than the running one: dotted numbers compare part by part
    // numerically (missing parts count as 0), then the builds the same way.
    static bool isNewer(const std::string& version, const std::string& build, const std::string& currentVersion,
                        const std::string& currentBuild);
    // Whether `signatureBase64` is a valid Ed25519 signature of `message` by `publicKeyBase64`.
    static bool verifySignature(const std::string& message, const std::string& signatureBase64,
                                const std::string& publicKeyBase64);
    static bool isValidPublicKey(const std::string& publicKeyBase64);
    // The user's cache folder for releases: $XDG_CACHE_HOME/zantiq-dictation/updates.
    static std::filesystem::path defaultDownloadDirectory();

private:
    void schedule();
    // `asked`: a check that checkForUpdates...() queued, counted in queuedChecks_ until it runs.
    void runCheck(bool userInitiated, bool asked);
    std::expected<std::optional<UpdateItem>, Error> fetchNewerItem();
    void download(const UpdateItem& item, bool userInitiated);
    std::expected<std::filesystem::path, Error> verifyAndKeep(const UpdateItem& item, const std::filesystem::path& file);
    void offer(const UpdateItem& item, const std::filesystem::path& verifiedFile, bool userInitiated);
    void install(const std::filesystem::path& verifiedFile, bool userInitiated);
    void report(const Error& error, bool userInitiated);
    void onMain(std::function<void(SoftwareUpdaterUserDriver&)> call);
    void finishCheck();

    const TaskQueuePtr queue_;
    Options options_;

    mutable std::mutex mutex_;  // guards the members below
    SoftwareUpdaterDelegate* delegate_;
    std::shared_ptr<SoftwareUpdaterUserDriver> userDriver_;
    double interval_ = 86400;
    bool autoCheck_ = true;
    bool autoDownload_ = false;
    bool started_ = false;
    bool busy_ = false;  // a check or download is under way
    int queuedChecks_ = 0;  // checks asked for that have not started yet
    std::optional<std::chrono::steady_clock::time_point> nextCheck_;
    unsigned long scheduleGeneration_ = 0;
    std::chrono::steady_clock::time_point startTime_{};
    std::optional<std::chrono::steady_clock::time_point> lastCheck_;
    std::shared_ptr<FileDownload> activeDownload_;
    Cancellable downloadProgress_;
};

}  // namespace zd
