/*
 * Checks a JSON release feed for a build newer than the running one and downloads it. The file is
 * accepted only when both its SHA-256 digest and its Ed25519 signature match, and it goes to the
 * installer callback once the user agrees. The work runs on one serial queue. schedule() posts
 * delayed checks tagged with a generation number, so each reschedule or invalidate() turns earlier
 * timers into no-ops. busy_ lets one check or download run at a time, from runCheck until
 * finishCheck. The user driver is reached only through onMain on the main loop. Failures always go
 * to the log, and reach the driver only for user-initiated work.
 */
#include "foundation/software_updater.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "foundation/hash_verification_service.h"
#include "platform/base64.h"
#include "platform/user_folders.h"

namespace zd {

namespace {
// 1 MiB, that is 1024 × 1024 = 1,048,576 bytes.
constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
}  // namespace

namespace fs = std::filesystem;

namespace {

// The key comes from the configuration, which may end it with a line break; the signature from
// the feed is read as it stands.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, bool trim = false) {
    if (trim) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    }
    // Empty text, or text left empty after trimming, gives none without calling the decoder.
    if (text.empty()) return std::nullopt;
    return Base64::decode(text);
}

// Deleters so OpenSSL's key and digest context are freed on every return that drops their
// unique_ptr.
struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MDContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, PKeyFree> publicKeyFrom(const std::string& base64) {
    const auto raw = decodeBase64(base64, true);
    // An Ed25519 raw public key is 32 bytes; any other decoded length gives no key before OpenSSL
    // is asked.
    if (!raw || raw->size() != 32) return nullptr;
    return std::unique_ptr<EVP_PKEY, PKeyFree>(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
}

// Dotted numbers compared part by part, each by its leading digits ("1.10" is newer than "1.9").
int compareVersions(const std::string& a, const std::string& b) {
    // Splits on every dot and keeps empty parts: "1..2" gives "1", "" and "2", and the empty part
    // counts as 0.
    auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        std::string part;
        for (const char c : text) {
            if (c == '.') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        parts.push_back(part);
        return parts;
    };
    // Reads only leading digits, so "3rc1" is 3 and "rc1" is 0. Once the value passes 10^12 it
    // stops reading, so a long run of digits cannot overflow.
    auto number = [](const std::string& part) {
        unsigned long long value = 0;
        for (const char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 1'000'000'000'000ULL) break;
        }
        return value;
    };
    const auto pa = split(a);
    const auto pb = split(b);
    // The shorter list is padded with "0", so "1.2" and "1.2.0" compare equal.
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::string x = i < pa.size() ? pa[i] : "0";
        const std::string y = i < pb.size() ? pb[i] : "0";
        if (number(x) != number(y)) return number(x) < number(y) ? -1 : 1;
    }
    return 0;
}

// A file name of our own making for the release: the feed's address never names a path here.
std::string fileNameFor(const UpdateItem& item) {
    // Keeps only letters, digits, dot, underscore and hyphen, and turns text with nothing left
    // into "0", so no separator or path part reaches the name.
    auto clean = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') out += c;
        }
        return out.empty() ? std::string("0") : out;
    };
    // Cuts the query and fragment, then keeps what follows the last slash:
    // "/dl/app-1.2.tar.gz?t=1" becomes "app-1.2.tar.gz".
    std::string last = item.url.substr(0, item.url.find_first_of("?#"));
    last = last.substr(last.find_last_of('/') + 1);
    std::string extension;
    for (const char* multi : {".tar.gz", ".tar.xz", ".tar.bz2", ".tar.zst"}) {
        // A compound suffix is taken only when something precedes it, so a name that is just
        // ".tar.gz" gets none.
        if (last.size() > std::string(multi).size() && last.ends_with(multi)) extension = multi;
    }
    if (extension.empty()) {
        const auto dot = last.find_last_of('.');
        // Otherwise the suffix after the last dot is kept when it is 2 to 12 characters long, dot
        // included, with only letters or digits after the dot. For example, "x.deb" gives ".deb",
        // and "x.d-b" gives none.
        if (dot != std::string::npos && dot + 1 < last.size() && last.size() - dot <= 12) {
            const std::string candidate = last.substr(dot);
            if (std::all_of(candidate.begin() + 1, candidate.end(), [](unsigned char c) { return std::isalnum(c); })) {
                extension = candidate;
            }
        }
    }
    // Version "1.2", build "45" and ".deb" give "ZantiqDictation-1.2-45.deb".
    return "ZantiqDictation-" + clean(item.version) + "-" + clean(item.build) + extension;
}

// rename(2) fails across file systems (the download sits in the temporary folder): copy beside
// the target, then rename.
std::error_code moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The plain rename is tried first; only its failure leads to the copy.
    fs::rename(from, to, ec);
    if (!ec) return {};
    const fs::path beside = to.parent_path() / (to.filename().string() + ".copy");
    fs::copy_file(from, beside, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(beside, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(beside, ignored);
        return ec;
    }
    // A source that cannot be deleted is left behind and not reported, because the target is
    // already in place.
    fs::remove(from, ec);
    return {};
}

Error updaterError(SoftwareUpdaterError::Code code, std::string detail = {}) {
    return Error(SoftwareUpdaterError{code, std::move(detail)});
}

}  // namespace

// The logger, transport, installer and download folder are checked here, so later code uses them
// without null checks. The delegate is a plain pointer that this class does not own.
SoftwareUpdater::SoftwareUpdater(SoftwareUpdaterDelegate* delegate, std::shared_ptr<SoftwareUpdaterUserDriver> userDriver,
                                 Options options)
    : queue_(TaskQueue::serial("com.zantiqdictation.updater")),
      options_(std::move(options)),
      delegate_(delegate),
      userDriver_(std::move(userDriver)) {
    if (!options_.logger) throw std::invalid_argument("SoftwareUpdater needs a logger");
    if (!options_.transport) throw std::invalid_argument("SoftwareUpdater needs a transport");
    if (!options_.installer) throw std::invalid_argument("SoftwareUpdater needs an installer");
    if (options_.downloadDirectory.empty()) throw std::invalid_argument("SoftwareUpdater needs a download folder");
}

fs::path SoftwareUpdater::defaultDownloadDirectory() {
    return UserFolders::cacheHome() / "zantiq-dictation" / "updates";
}

// The download is taken out under the lock and cancelled after the lock is released.
SoftwareUpdater::~SoftwareUpdater() {
    std::shared_ptr<FileDownload> download;
    {
        std::lock_guard lock(mutex_);
        download = std::move(activeDownload_);
    }
    if (download) download->cancel();
}

void SoftwareUpdater::startUpdater() {
    {
        std::lock_guard lock(mutex_);
        // A second start does nothing; the first records the time that the initial delay counts
        // from.
        if (started_) return;
        started_ = true;
        startTime_ = std::chrono::steady_clock::now();
    }
    schedule();
}

// After this, schedule() finds no delegate and sets no timer, the pending timer's generation no
// longer matches, and onMain posts nothing. A check already running carries on without a delegate
// or driver.
void SoftwareUpdater::invalidate() {
    std::lock_guard lock(mutex_);
    delegate_ = nullptr;
    userDriver_.reset();
    ++scheduleGeneration_;
    started_ = false;
    nextCheck_.reset();
}

double SoftwareUpdater::updateCheckInterval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

void SoftwareUpdater::setUpdateCheckInterval(double seconds) {
    // Zero, negative or NaN would turn the schedule into a busy loop of checks.
    if (!(seconds > 0)) return;
    {
        std::lock_guard lock(mutex_);
        interval_ = seconds;
    }
    schedule();
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const {
    std::lock_guard lock(mutex_);
    return autoCheck_;
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
    {
        std::lock_guard lock(mutex_);
        autoCheck_ = on;
    }
    schedule();
}

bool SoftwareUpdater::automaticallyDownloadsUpdates() const {
    std::lock_guard lock(mutex_);
    return autoDownload_;
}

void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool on) {
    std::lock_guard lock(mutex_);
    // Takes effect at the next check, so no reschedule is needed.
    autoDownload_ = on;
}

void SoftwareUpdater::checkForUpdates() {
    {
        std::lock_guard lock(mutex_);
        // Counted before posting, so isIdle() is false while the check waits in the queue;
        // runCheck with asked set takes the count off again.
        ++queuedChecks_;
    }
    std::weak_ptr<SoftwareUpdater> weak = weak_from_this();
    queue_->post([weak] {
        if (auto self = weak.lock()) self->runCheck(true, true);
    });
}

void SoftwareUpdater::checkForUpdatesInBackground() {
    {
        std::lock_guard lock(mutex_);
        ++queuedChecks_;
    }
    std::weak_ptr<SoftwareUpdater> weak = weak_from_this();
    queue_->post([weak] {
        // A background request shows no check progress and no failures. A found update is still
        // offered to the driver unless automatic download is on.
        if (auto self = weak.lock()) self->runCheck(false, true);
    });
}

bool SoftwareUpdater::isIdle() const {
    std::lock_guard lock(mutex_);
    return !busy_ && queuedChecks_ == 0;
}

std::optional<std::chrono::steady_clock::time_point> SoftwareUpdater::nextScheduledCheck() const {
    std::lock_guard lock(mutex_);
    return nextCheck_;
}

void SoftwareUpdater::schedule() {
    std::unique_lock lock(mutex_);
    // Every call bumps the generation, so only the latest posted timer can still run a check.
    const unsigned long generation = ++scheduleGeneration_;
    if (!started_ || !autoCheck_ || !delegate_) {
        nextCheck_.reset();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The check is due one interval after the last check, or initialCheckDelay after start if no
    // check was made yet. For example, an interval of 3600 s and a check 1000 s ago give a delay
    // of 2600 s; an overdue check gets zero.
    const auto due = lastCheck_ ? *lastCheck_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(interval_))
                                : startTime_ + options_.initialCheckDelay;
    const Duration delay = std::max<Duration>(Duration::zero(), std::chrono::duration_cast<Duration>(due - now));
    nextCheck_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    // Released before posting, so the queue is never called with mutex_ held.
    lock.unlock();

    std::weak_ptr<SoftwareUpdater> weak = weak_from_this();
    queue_->postAfter(delay, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            if (generation != self->scheduleGeneration_) return;  // rescheduled or stopped since
        }
        self->runCheck(false, false);
    });
}

void SoftwareUpdater::runCheck(bool userInitiated, bool asked) {
    bool skipped = false;
    {
        std::lock_guard lock(mutex_);
        // Only checks that went through checkForUpdates or checkForUpdatesInBackground were
        // counted, so only they decrement the count.
        if (asked) --queuedChecks_;
        // One check or download at a time. A scheduled check that finds one under way counts as
        // made, so the schedule goes on an interval later instead of stopping.
        skipped = busy_;
        busy_ = true;
        lastCheck_ = std::chrono::steady_clock::now();
    }
    // Rescheduling from every run, user-initiated ones included, counts the next automatic check
    // from now.
    schedule();
    if (skipped) return;
    if (userInitiated) onMain([](SoftwareUpdaterUserDriver& driver) { driver.showUserInitiatedUpdateCheck(); });

    // Blocks this serial queue until the transport answers, so no other queued check can start
    // meanwhile.
    auto found = fetchNewerItem();
    if (!found) {
        report(found.error(), userInitiated);
        finishCheck();
        return;
    }
    // An empty optional means the feed was read but names no newer build.
    if (!*found) {
        options_.logger->info("No update available");
        if (userInitiated) onMain([](SoftwareUpdaterUserDriver& driver) { driver.showUpdateNotFound(); });
        finishCheck();
        return;
    }
    const UpdateItem item = **found;
    // The key is tested only once an update exists, and a bad key stops the check before any
    // download.
    if (!isValidPublicKey(options_.publicKey)) {
        report(updaterError(SoftwareUpdaterError::noPublicKey), userInitiated);
        finishCheck();
        return;
    }

    bool autoDownload = false;
    bool hasDriver = false;
    {
        std::lock_guard lock(mutex_);
        autoDownload = autoDownload_;
        hasDriver = userDriver_ != nullptr;
    }
    // Automatic download applies only to checks the user did not start; busy_ stays set until the
    // download's path ends the check.
    if (!userInitiated && autoDownload) {
        download(item, false);
        return;
    }
    // Without a driver nobody can be asked, so the update is only logged.
    if (!hasDriver) {
        options_.logger->info("Update available: " + item.version + " (" + item.build + ")");
        finishCheck();
        return;
    }
    std::weak_ptr<SoftwareUpdater> weak = weak_from_this();
    onMain([weak, item, userInitiated](SoftwareUpdaterUserDriver& driver) {
        // The user's choice is carried back onto the updater queue; any choice but install ends
        // the check.
        driver.showUpdateFound(item, userInitiated, [weak, item](SoftwareUpdaterUserDriver::Choice choice) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->post([self, item, choice] {
                if (choice == SoftwareUpdaterUserDriver::Choice::install) {
                    self->download(item, true);  // the user agreed: failures are shown from here on
                } else {
                    self->finishCheck();
                }
            });
        });
    });
}

std::expected<std::optional<UpdateItem>, Error> SoftwareUpdater::fetchNewerItem() {
    std::optional<std::string> feedURL;
    {
        std::lock_guard lock(mutex_);
        // The delegate is called with mutex_ held, so it must not call back into the updater's
        // locked accessors.
        if (delegate_) feedURL = delegate_->feedURLString(*this);
    }
    if (!feedURL) return std::unexpected(updaterError(SoftwareUpdaterError::noFeedURL));

    struct Answer {
        std::optional<std::string> data;
        std::optional<HTTPResponse> response;
        std::optional<Error> error;
    };
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    HTTPRequest request;
    request.url = *feedURL;
    request.headers.set("Accept", "application/json");
    // A release description is a few hundred bytes; a feed past this is refused unread.
    request.maxResponseBytes = kMaxFeedBytes;
    options_.transport->send(std::move(request), [promise](std::optional<std::string> data,
                                                           std::optional<HTTPResponse> response,
                                                           std::optional<Error> error) {
        promise->set_value(Answer{std::move(data), std::move(response), std::move(error)});
    });
    Answer answer = future.get();  // the transport answers on its own queue, never on this one

    if (answer.error) return std::unexpected(*answer.error);
    // A reply without a response reads as status 0 and fails as feedUnavailable with "HTTP 0".
    const int status = answer.response ? answer.response->statusCode : 0;
    if (status < 200 || status >= 300) {
        return std::unexpected(updaterError(SoftwareUpdaterError::feedUnavailable, "HTTP " + std::to_string(status)));
    }
    // Missing data decodes as empty text and so fails as invalidFeed.
    auto item = JSONCoding::decode<UpdateItem>(answer.data.value_or(""));
    if (!item) return std::unexpected(updaterError(SoftwareUpdaterError::invalidFeed, item.error().plainDescription()));
    // A feed that names the running build, or an older one, is not an error: it yields no item.
    if (!isNewer(item->version, item->build, options_.currentVersion, options_.currentBuild)) {
        return std::optional<UpdateItem>();
    }
    return std::optional<UpdateItem>(std::move(*item));
}

void SoftwareUpdater::download(const UpdateItem& item, bool userInitiated) {
    std::weak_ptr<SoftwareUpdater> weak = weak_from_this();
    // The completion runs on the download's own queue while the downloaded file still exists.
    auto transfer = std::make_shared<FileDownload>(
        item.url, false,
        [weak, item, userInitiated](FileDownload::Result result) {
            auto self = weak.lock();
            if (!self) return;
            Cancellable progress;
            {
                std::lock_guard lock(self->mutex_);
                // The transfer and its progress subscription are dropped first, so a later check
                // or the destructor finds no active download, whatever the result.
                self->activeDownload_.reset();
                progress = std::move(self->downloadProgress_);
            }
            progress.cancel();
            if (!result) {
                self->report(result.error(), userInitiated);
                self->finishCheck();
                return;
            }
            auto kept = self->verifyAndKeep(item, *result);
            if (!kept) {
                self->report(kept.error(), userInitiated);
                self->finishCheck();
                return;
            }
            // The kept path is copied into the posted task, so the offer runs on the updater queue
            // rather than on the download's queue.
            self->queue_->post([self, item, file = *kept, userInitiated] { self->offer(item, file, userInitiated); });
        },
        options_.logger, options_.downloadTimeouts);
    Cancellable progress;
    // Progress reaches the driver only when the user asked for the install.
    if (userInitiated) {
        progress = transfer->progressSubject.onChange([weak](const float& fraction) {
            if (auto self = weak.lock()) {
                self->onMain([fraction](SoftwareUpdaterUserDriver& driver) { driver.showDownloadProgress(fraction); });
            }
        });
    }
    {
        // Stored before start(), so the completion's reset cannot run ahead of this assignment.
        std::lock_guard lock(mutex_);
        activeDownload_ = transfer;
        downloadProgress_ = std::move(progress);
    }
    transfer->start();
}

std::expected<fs::path, Error> SoftwareUpdater::verifyAndKeep(const UpdateItem& item, const fs::path& file) {
    std::error_code ec;
    const fs::path directory = options_.downloadDirectory;
    fs::create_directories(directory, ec);
    if (ec) return std::unexpected(updaterError(SoftwareUpdaterError::storageFailed, ec.message()));
    // Releases fetched earlier are not kept: only the newest download stays.
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        std::error_code ignored;
        // Only regular files are removed, leftover .unverified ones included; folders stay.
        if (entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
    }

    const fs::path target = directory / fileNameFor(item);
    // The file waits under a .unverified name, so nothing bears the final name until both checks
    // pass.
    const fs::path unverified = directory / (target.filename().string() + ".unverified");
    if (auto moved = moveFile(file, unverified)) {
        return std::unexpected(updaterError(SoftwareUpdaterError::storageFailed, moved.message()));
    }
    auto reject = [&](Error error) -> std::expected<fs::path, Error> {
        std::error_code ignored;
        // Each rejection deletes the unverified file and logs the error before returning it.
        fs::remove(unverified, ignored);
        options_.logger->error("Update rejected: " + error.plainDescription());
        return std::unexpected(std::move(error));
    };

    const auto digest = HashVerificationService().calculateSHA256(unverified);
    // The digests are compared as text, so the feed's digest must be in exactly the form
    // calculateSHA256 returns. An unreadable file gives "unreadable" as the detail.
    if (!digest || *digest != item.sha256) {
        return reject(updaterError(SoftwareUpdaterError::hashMismatch, digest.value_or("unreadable")));
    }
    // The digest is checked first, so a file with the wrong digest fails without the signature
    // being checked.
    if (!verifySignature(item.signedMessage(), item.signature, options_.publicKey)) {
        return reject(updaterError(SoftwareUpdaterError::invalidSignature));
    }
    fs::rename(unverified, target, ec);
    if (ec) return reject(updaterError(SoftwareUpdaterError::storageFailed, ec.message()));
    return target;
}

void SoftwareUpdater::offer(const UpdateItem& item, const fs::path& verifiedFile, bool userInitiated) {
    bool hasDriver = false;
    {
        std::lock_guard lock(mutex_);
        hasDriver = userDriver_ != nullptr;
    }
    options_.logger->info("Update " + item.version + " (" + item.build + ") downloaded and verified");
    // Without a driver, the verified file stays uninstalled in the download folder and the check
    // ends.
    if (!hasDriver) {
        finishCheck();
        return;
    }
    std::weak_ptr<SoftwareUpdater> weak = weak_from_this();
    onMain([weak, item, verifiedFile](SoftwareUpdaterUserDriver& driver) {
        driver.showReadyToInstall(item, verifiedFile, [weak, verifiedFile](SoftwareUpdaterUserDriver::Choice choice) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->post([self, verifiedFile, choice] {
                // The check ends whatever the choice, after the install when install was chosen.
                if (choice == SoftwareUpdaterUserDriver::Choice::install) self->install(verifiedFile, true);
                self->finishCheck();
            });
        });
    });
    (void)userInitiated;
}

void SoftwareUpdater::install(const fs::path& verifiedFile, bool userInitiated) {
    std::error_code ec;
    // A path that is no longer a regular file fails as installFailed, with the path as the detail.
    if (!fs::is_regular_file(verifiedFile, ec)) {
        report(updaterError(SoftwareUpdaterError::installFailed, verifiedFile.string()), userInitiated);
        return;
    }
    // The installer callback decides success, and its own error is reported as given.
    if (auto installed = options_.installer(verifiedFile); !installed) {
        report(installed.error(), userInitiated);
        return;
    }
    options_.logger->info("Update opened for installation: " + verifiedFile.filename().string());
}

void SoftwareUpdater::report(const Error& error, bool userInitiated) {
    options_.logger->error("Update failed: " + error.plainDescription());
    if (userInitiated) onMain([error](SoftwareUpdaterUserDriver& driver) { driver.showUpdaterError(error); });
}

void SoftwareUpdater::onMain(std::function<void(SoftwareUpdaterUserDriver&)> call) {
    std::shared_ptr<SoftwareUpdaterUserDriver> driver;
    {
        std::lock_guard lock(mutex_);
        driver = userDriver_;
    }
    // After invalidate() there is no driver and nothing is posted; otherwise the posted block
    // holds its own reference to the driver.
    if (!driver) return;
    TaskQueue::mainLoop()->post([driver, call = std::move(call)] { call(*driver); });
}

void SoftwareUpdater::finishCheck() {
    std::lock_guard lock(mutex_);
    // Clears the flag runCheck set, letting the next check through.
    busy_ = false;
}

bool SoftwareUpdater::isNewer(const std::string& version, const std::string& build, const std::string& currentVersion,
                              const std::string& currentBuild) {
    const int byVersion = compareVersions(version, currentVersion);
    // The build decides only when versions tie: "1.2" build "7" is newer than "1.2" build "6", but
    // "1.3" build "1" is newer than both.
    if (byVersion != 0) return byVersion > 0;
    return compareVersions(build, currentBuild) > 0;
}

bool SoftwareUpdater::isValidPublicKey(const std::string& publicKeyBase64) {
    return publicKeyFrom(publicKeyBase64) != nullptr;
}

bool SoftwareUpdater::verifySignature(const std::string& message, const std::string& signatureBase64,
                                      const std::string& publicKeyBase64) {
    const auto key = publicKeyFrom(publicKeyBase64);
    const auto signature = decodeBase64(signatureBase64);
    // An Ed25519 signature is 64 bytes. Any other length, a bad key or undecodable text fails
    // before OpenSSL verifies.
    if (!key || !signature || signature->size() != 64) return false;
    std::unique_ptr<EVP_MD_CTX, MDContextFree> context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest type is null and the whole message goes to
    // the one-shot EVP_DigestVerify.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace zd
