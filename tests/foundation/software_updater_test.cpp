/*
 * Tests the software updater end to end against a loopback HTTP server that serves a feed item and
 * a release file. Each updater gets a public key made by the test, an installer that only records
 * the paths it is handed, and a recording driver in place of the update dialog. A test starts a
 * check, waits for an event the driver records under its mutex and condition variable, and then
 * compares the event sequence, the error code, the server's request counts and the files left in
 * the download folder. Feed items are signed with the same key the updater trusts, unless a case
 * swaps in another key, message or signature. After an error, released() must run before the
 * driver is inspected, because work under way keeps the updater alive and can still post to the
 * main queue.
 */
#include "foundation/software_updater.h"
#include "support/fake_logger.h"
#include "support/fake_software_updater_delegate.h"
#include "support/loopback_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Choice = SoftwareUpdaterUserDriver::Choice;

// EVP_EncodeBlock writes 4 characters for every started group of 3 bytes, plus a terminating NUL,
// so the buffer is 4*ceil(size/3)+1 long; for a 32-byte key that is 45, and resizing to the
// returned 44 drops the NUL.
std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Lowercase hex, high nibble first, two characters per digest byte, so always 64 characters.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// An Ed25519 key pair made for the test: signs like the release tooling does.
struct SigningKey {
    // A fresh key for each object, so `stranger` in a test never shares the fixture's key.
    SigningKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~SigningKey() { EVP_PKEY_free(key); }
    // Base64 of the 32 raw public-key bytes, 44 characters: the form the updater is given through
    // make().
    std::string publicKey() const {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        return base64(raw, length);
    }
    // Ed25519 signs the whole message in one call with no separate digest, so the digest arguments
    // are null; the 64-byte signature becomes 88 base64 characters.
    std::string sign(const std::string& message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        return base64(signature, length);
    }
    EVP_PKEY* key;
};

// The update dialog: records what it was shown and answers with the choices it was given.
struct RecordingDriver : SoftwareUpdaterUserDriver {
    void showUserInitiatedUpdateCheck() override { note("check"); }
    // Answers at once, from inside the callback, with the choice the test set in onFound.
    void showUpdateFound(const UpdateItem& item, bool, std::function<void(Choice)> reply) override {
        note("found " + item.version);
        reply(onFound);
    }
    void showUpdateNotFound() override { note("not found"); }
    void showDownloadProgress(float) override {}
    // The file is read while the offer is shown and before any reply, so verifiedBytes holds
    // exactly what was offered.
    void showReadyToInstall(const UpdateItem& item, const fs::path& file, std::function<void(Choice)> reply) override {
        {
            std::lock_guard lock(mutex);
            verifiedFile = file;
            std::ifstream in(file, std::ios::binary);
            verifiedBytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        note("ready " + item.version);
        // When deferred, the reply is parked for the test to call later and onReady is not used
        // for this offer.
        if (deferReady) {
            std::lock_guard lock(mutex);
            pendingReady = std::move(reply);
        } else {
            reply(onReady);
        }
    }
    void showUpdaterError(const Error& error) override {
        {
            std::lock_guard lock(mutex);
            errors.push_back(error);
        }
        note("error");
    }

    // notify_all wakes every waitFor, each of which rescans the whole list.
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        cv.notify_all();
    }
    // Succeeds once the event appears anywhere in the list, not only as the latest. With a 0 ms
    // timeout the predicate is checked once, which lets a test assert that an event never
    // happened.
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::vector<std::string> allEvents() {
        std::lock_guard lock(mutex);
        return events;
    }

    Choice onFound = Choice::install;
    Choice onReady = Choice::install;
    // Read on the updater's side inside showReadyToInstall, so a test changes it under `mutex`
    // once checks may run.
    bool deferReady = false;  // keep the offer open until the test answers pendingReady
    std::function<void(Choice)> pendingReady;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::vector<Error> errors;
    fs::path verifiedFile;
    std::string verifiedBytes;
};

class SoftwareUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id and test name, so concurrent runs and separate tests never share a
        // download folder.
        dir_ = fs::temp_directory_path() / ("zd-updater-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        release_ = std::string(100000, 'R') + "release payload";
        // The release is set up before the feed because signedItem() hashes release_.
        serveRelease(release_);
        feed_.url = server_.baseUrl() + "/feed";
        setFeed(signedItem());
    }
    void TearDown() override {
        // The updater is let go first, then the server stops, then the folder that holds its
        // downloads is removed.
        updater_.reset();
        server_.stop();
        fs::remove_all(dir_);
    }

    // Version 2.0.0 build 5, newer than the 1.4.2 build 40 that make() reports. The signature
    // covers item.signedMessage() and is made by key_ unless another signer is passed.
    UpdateItem signedItem(const SigningKey* signer = nullptr) {
        UpdateItem item;
        item.version = "2.0.0";
        item.build = "5";
        item.url = server_.baseUrl() + "/ZantiqDictation-2.0.0.deb";
        item.sha256 = sha256Hex(release_);
        item.signature = (signer ? *signer : key_).sign(item.signedMessage());
        return item;
    }
    void setFeed(const UpdateItem& item, int status = 200) { setFeedText(item.toJSON().dump(), status); }
    void setFeedText(std::string body, int status = 200) {
        test::LoopbackResponse response;
        response.status = status;
        response.body = std::move(body);
        server_.always("GET", "/feed", response);
    }
    void serveRelease(std::string bytes) {
        test::LoopbackResponse response;
        response.body = std::move(bytes);
        response.contentType = "application/octet-stream";
        server_.always("GET", "/ZantiqDictation-2.0.0.deb", response);
    }
    // Counts requests whose path matches exactly, across the server's whole life in this test.
    int hits(const std::string& path) const {
        int count = 0;
        for (const auto& request : server_.requests()) count += request.path == path ? 1 : 0;
        return count;
    }

    // Also keeps the updater in updater_, so the fixture holds it until released() or TearDown.
    std::shared_ptr<SoftwareUpdater> make(std::string publicKey) {
        SoftwareUpdater::Options options;
        options.currentVersion = "1.4.2";
        options.currentBuild = "40";
        options.publicKey = std::move(publicKey);
        options.downloadDirectory = dir_ / "updates";
        options.transport = HTTPTransport::makeDefault("test.updater.feed");
        // Records the path under mutex_ and reports success.
        options.installer = [this](const fs::path& file) {
            std::lock_guard lock(mutex_);
            installed_.push_back(file);
            return std::expected<void, Error>();
        };
        options.logger = std::make_shared<test::FakeLogger>();
        options.initialCheckDelay = 100ms;
        updater_ = std::make_shared<SoftwareUpdater>(&feed_, driver_, std::move(options));
        return updater_;
    }
    // Lets go of the updater and waits until it is gone (work under way holds it) and what it
    // posted to the main queue has run: from then on nothing more of it can reach the driver.
    bool released(std::shared_ptr<SoftwareUpdater>& updater) {
        std::weak_ptr<SoftwareUpdater> gone = updater;
        updater.reset();
        updater_.reset();
        if (!test::waitUntil([&] { return gone.expired(); })) return false;
        // Shared so the posted task keeps the promise alive even if the wait below times out.
        auto drained = std::make_shared<std::promise<void>>();
        // The main queue runs tasks in order, so when this one runs, everything the updater posted
        // before it has run too.
        TaskQueue::mainLoop()->post([drained] { drained->set_value(); });
        return drained->get_future().wait_for(10s) == std::future_status::ready;
    }
    std::vector<fs::path> keptFiles() const {
        std::vector<fs::path> files;
        // Empty when no download has created the folder.
        if (fs::exists(dir_ / "updates")) {
            for (const auto& e : fs::directory_iterator(dir_ / "updates")) files.push_back(e.path());
        }
        return files;
    }
    std::vector<fs::path> installed() {
        std::lock_guard lock(mutex_);
        return installed_;
    }

    SigningKey key_;
    fs::path dir_;
    std::string release_;
    test::LoopbackServer server_;
    std::mutex mutex_;
    std::vector<fs::path> installed_;
    test::FakeSoftwareUpdaterDelegate feed_;
    std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
    std::shared_ptr<SoftwareUpdater> updater_;
};

TEST_F(SoftwareUpdaterTest, VerifiedReleaseIsOfferedAndOpenedOnlyAfterTheUserAgrees) {
    auto updater = make(key_.publicKey());
    updater->checkForUpdates();
    // Both replies are install, so the offer is answered inside the driver's callback.
    ASSERT_TRUE(driver_->waitFor("ready 2.0.0"));
    // The user's "install" opens the installer after the offer was shown.
    ASSERT_TRUE(test::waitUntil([&] { return !installed().empty(); }, 30s));

    EXPECT_EQ(driver_->allEvents(), (std::vector<std::string>{"check", "found 2.0.0", "ready 2.0.0"}));
    EXPECT_EQ(driver_->verifiedBytes, release_);
    EXPECT_EQ(driver_->verifiedFile.parent_path(), dir_ / "updates");
    // The kept file is named from the item's version and build.
    EXPECT_EQ(driver_->verifiedFile.filename(), "ZantiqDictation-2.0.0-5.deb");
    // The installer gets exactly the path that was offered, once.
    EXPECT_EQ(installed(), std::vector<fs::path>{driver_->verifiedFile});
    // Installing leaves the verified file in place.
    EXPECT_EQ(keptFiles(), std::vector<fs::path>{driver_->verifiedFile});
}

// Whatever is wrong with the release, it is removed, reported, and never handed to the installer.
TEST_F(SoftwareUpdaterTest, UnverifiedReleaseIsNeverOffered) {
    SigningKey stranger;
    struct Case {
        std::string name;
        std::function<void()> arrange;
        SoftwareUpdaterError::Code code;
    };
    const std::vector<Case> cases = {
        {"signed by another key", [&] { setFeed(signedItem(&stranger)); }, SoftwareUpdaterError::invalidSignature},
        {"file changed on the server", [&] { serveRelease(release_ + "!"); }, SoftwareUpdaterError::hashMismatch},
        {"old signature replayed as a newer version",
         [&] {
             // A signature over version 1.0.0 is attached to an item that says 2.0.0, so the
             // version has to be part of the signed message for this to fail.
             UpdateItem item = signedItem();
             UpdateItem old = item;
             old.version = "1.0.0";
             item.signature = key_.sign(old.signedMessage());
             setFeed(item);
         },
         SoftwareUpdaterError::invalidSignature},
        {"signature that is not base64", [&] {
             UpdateItem item = signedItem();
             item.signature = "not base64!";
             setFeed(item);
         },
         SoftwareUpdaterError::invalidSignature},
    };
    // Every case first restores a good release and feed, so one case's arrange does not carry into
    // the next. The lambda lets an ASSERT end only the current case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            serveRelease(release_);
            setFeed(signedItem());
            c.arrange();
            // Replaced before make(), which hands the new driver to the updater.
            driver_ = std::make_shared<RecordingDriver>();
            auto updater = make(key_.publicKey());
            updater->checkForUpdates();
            ASSERT_TRUE(driver_->waitFor("error"));
            // The failing download ends the check: once the updater is gone, a second report or an
            // offer would have reached the driver.
            ASSERT_TRUE(released(updater));
            // Exactly one report, checked only after released(), when no late report can arrive.
            ASSERT_EQ(driver_->errors.size(), 1u);
            const auto* error = driver_->errors[0].as<SoftwareUpdaterError>();
            ASSERT_NE(error, nullptr) << driver_->errors[0].plainDescription();
            EXPECT_EQ(error->code, c.code);
            EXPECT_FALSE(driver_->waitFor("ready 2.0.0", 0ms));
            EXPECT_TRUE(keptFiles().empty());
        }();
    }
    // Across every case the installer was never called.
    EXPECT_TRUE(installed().empty());
}

TEST_F(SoftwareUpdaterTest, WithoutAPublicKeyNothingIsDownloaded) {
    // An empty key, an 8-character string, and the real key less its first 4 characters (40 of
    // 44): none of them is taken as a usable key.
    for (const std::string& key : {std::string(), std::string("c2hvcnQ="), key_.publicKey().substr(4)}) {
        driver_ = std::make_shared<RecordingDriver>();
        auto updater = make(key);
        updater->checkForUpdates();
        ASSERT_TRUE(driver_->waitFor("error")) << key;
        EXPECT_EQ(driver_->errors[0].as<SoftwareUpdaterError>()->code, SoftwareUpdaterError::noPublicKey);
    }
    // None of the three keys led to a release download.
    EXPECT_EQ(hits("/ZantiqDictation-2.0.0.deb"), 0);
}

TEST_F(SoftwareUpdaterTest, FeedOutcomesOfAUserCheck) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::optional<SoftwareUpdaterError::Code> code;  // none: "not found"
    };
    const std::vector<Case> cases = {
        {"same version and build", [&] {
             // Equal version and build are not newer, so the check ends in "not found".
             UpdateItem item = signedItem();
             item.version = "1.4.2";
             item.build = "40";
             setFeed(item);
         },
         std::nullopt},
        {"older version, higher build", [&] {
             // The version is compared before the build, so build 99 does not make 1.4.1 newer
             // than 1.4.2.
             UpdateItem item = signedItem();
             item.version = "1.4.1";
             item.build = "99";
             setFeed(item);
         },
         std::nullopt},
        {"404", [&] { setFeed(signedItem(), 404); }, SoftwareUpdaterError::feedUnavailable},
        {"not JSON", [&] {
             setFeedText("<html>");
         },
         SoftwareUpdaterError::invalidFeed},
        {"digest of the wrong length", [&] {
             // A 3-character digest where a SHA-256 hex digest has 64.
             setFeedText(R"({"version":"3.0","build":"1","url":"http://x/y","sha256":"abc","signature":"AA=="})");
         },
         SoftwareUpdaterError::invalidFeed},
        {"no feed address", [&] { feed_.url.reset(); }, SoftwareUpdaterError::noFeedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            c.arrange();
            driver_ = std::make_shared<RecordingDriver>();
            auto updater = make(key_.publicKey());
            updater->checkForUpdates();
            if (c.code) {
                ASSERT_TRUE(driver_->waitFor("error"));
                EXPECT_EQ(driver_->errors[0].as<SoftwareUpdaterError>()->code, *c.code);
            } else {
                ASSERT_TRUE(driver_->waitFor("not found"));
            }
        }();
    }
    // No case reached the download.
    EXPECT_EQ(hits("/ZantiqDictation-2.0.0.deb"), 0);
}

// A scheduled check with automatic downloading fetches and verifies without asking first.
TEST_F(SoftwareUpdaterTest, ScheduledChecksFollowTheSettings) {
    auto updater = make(key_.publicKey());
    updater->setAutomaticallyDownloadsUpdates(true);
    updater->setAutomaticallyChecksForUpdates(false);
    // With automatic checks off, starting schedules nothing and the updater stays idle.
    updater->startUpdater();
    EXPECT_FALSE(updater->nextScheduledCheck());  // automatic checking off: nothing is scheduled
    EXPECT_TRUE(updater->isIdle());

    updater->setUpdateCheckInterval(0);  // ignored: it would check without pause
    // 86400 seconds is one day; the rejected 0 leaves it unchanged.
    EXPECT_EQ(updater->updateCheckInterval(), 86400);
    // 0.2 seconds, so the later loop sees several scheduled checks quickly.
    updater->setUpdateCheckInterval(0.2);
    driver_->deferReady = true;
    updater->setAutomaticallyChecksForUpdates(true);  // the first check is due 100 ms after the start
    EXPECT_TRUE(updater->nextScheduledCheck());
    ASSERT_TRUE(driver_->waitFor("ready 2.0.0"));
    // A scheduled check that downloads automatically shows no check or found dialog, only the
    // offer.
    EXPECT_EQ(driver_->allEvents(), std::vector<std::string>{"ready 2.0.0"});
    EXPECT_EQ(hits("/feed"), 1);

    // While the offer is open the schedule goes on, but its checks fetch nothing. Two scheduled
    // checks pass; the first has ended once the second runs, on the same queue.
    for (int passed = 0; passed < 2; ++passed) {
        // Waits until the next due time moves past the one read here, which means that scheduled
        // check has run.
        const auto due = updater->nextScheduledCheck();
        ASSERT_TRUE(due);
        ASSERT_TRUE(test::waitUntil([&] {
            const auto next = updater->nextScheduledCheck();
            return next && *next > *due;
        }, 30s));
    }
    // Neither scheduled check fetched the feed while the offer stayed open.
    EXPECT_EQ(hits("/feed"), 1);
    EXPECT_FALSE(updater->isIdle());  // the offer still waits for its answer
    std::function<void(Choice)> reply;
    {
        // Taken under the driver's mutex, because the updater's threads read deferReady and
        // onReady in showReadyToInstall. From here on, any later offer is answered "later" at once
        // instead of being parked.
        std::lock_guard lock(driver_->mutex);
        reply = std::move(driver_->pendingReady);
        driver_->deferReady = false;
        driver_->onReady = Choice::later;
    }
    ASSERT_TRUE(reply);
    reply(Choice::later);
    // One fetch before, plus at least two once the offer was answered, which shows the schedule
    // fetches again.
    EXPECT_TRUE(test::waitUntil([&] { return hits("/feed") >= 3; }, 30s));
    EXPECT_TRUE(installed().empty());  // "later" opens nothing

    // Invalidating ends the schedule: no next check is due.
    updater->invalidate();
    EXPECT_FALSE(updater->nextScheduledCheck());
}

TEST(SoftwareUpdaterVersionTest, NewerComparesDottedNumbersThenBuilds) {
    struct Case {
        const char* version;
        const char* build;
        const char* currentVersion;
        const char* currentBuild;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{
             {"1.10", "0", "1.9", "0", true},
             {"1.2", "0", "1.2.0", "0", false},
             {"1.2.0", "6", "1.2.0", "5", true},
             {"1.2.0", "10", "1.2.0", "9", true},
             {"1.2.0", "5", "1.2.0", "5", false},
             {"1.1.9", "99", "1.2.0", "0", false},
             {"2", "0", "1.99.99", "1000", true},
         }) {
        EXPECT_EQ(SoftwareUpdater::isNewer(c.version, c.build, c.currentVersion, c.currentBuild), c.newer)
            << c.version << "(" << c.build << ") vs " << c.currentVersion << "(" << c.currentBuild << ")";
    }
}

}  // namespace
}  // namespace zd
