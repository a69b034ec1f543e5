#include "foundation/file_download.h"
#include "support/fake_logger.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one download reported, collected across the session and progress threads.
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    int completions = 0;
    std::optional<FileDownload::Result> result;
    std::string bodyAtCompletion;  // the file read while the completion held it
    std::vector<float> progress;

    // Holds the outcome: late resets may still arrive after the test body has ended.
    static FileDownload::Completion completion(const std::shared_ptr<Outcome>& self) {
        return [self](FileDownload::Result r) {
            std::string body;
            if (r) {
                std::ifstream in(*r, std::ios::binary);
                body.assign(std::istreambuf_iterator<char>(in), {});
            }
            std::lock_guard lock(self->mutex);
            ++self->completions;
            self->result = std::move(r);
            self->bodyAtCompletion = std::move(body);
            self->cv.notify_all();
        };
    }
    bool waitForCompletion(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return completions > 0; });
    }
    bool waitFor(const std::function<bool(const std::vector<float>&)>& done, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return done(progress); });
    }
    bool waitForProgress(float atLeast, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            return std::any_of(progress.begin(), progress.end(), [&](float p) { return p >= atLeast; });
        });
    }
    std::vector<float> progressValues() {
        std::lock_guard lock(mutex);
        return progress;
    }
    // The transport's failure, when the download ended with one.
    std::optional<NetworkError> networkError() {
        std::lock_guard lock(mutex);
        if (!result || result->has_value()) return std::nullopt;
        const auto* network = result->error().as<NetworkError>();
        return network ? std::optional(*network) : std::nullopt;
    }
};

// The transfer holds the download until it has ended (after the completion returned and the
// file was handed over): once the test's reference is the only one, nothing more comes from it.
bool transferEnded(const std::shared_ptr<FileDownload>& download) {
    return test::waitUntil([&] { return download.use_count() == 1; });
}

// A loopback port that was free a moment ago and on which nothing listens.
int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        tempDir_ = fs::temp_directory_path() /
                   ("zd-download-test-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(tempDir_);
        previousTmp_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        ::setenv("TMPDIR", tempDir_.c_str(), 1);

        body_.resize(256 * 1024);
        for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 7 + 3);

        server_.Get("/model.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content(body_, "application/octet-stream");
        });
        server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.status = 404;
            res.set_content("<html>no such model</html>", "text/html");
        });
        // Announces the whole body, sends an eighth of it, then drops the connection.
        server_.Get("/drop", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= body_.size() / 8) return false;
                                         sink.write(body_.data(), body_.size() / 8);
                                         return true;
                                     });
        });
        // Sends a first piece, then nothing until the test releases it (or the server stops).
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(body_.data(), 4096);
                                             return true;
                                         }
                                         std::unique_lock lock(releaseMutex_);
                                         releaseCv_.wait_for(lock, 5s, [&] { return released_; });
                                         return false;
                                     });
        });
        // Four pieces a quarter of a second apart.
        server_.Get("/paced", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content_provider(4 * 4096, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) std::this_thread::sleep_for(250ms);
                                         sink.write(body_.data() + offset, 4096);
                                         return true;
                                     });
        });
        // No length: chunked transfer of the whole body.
        server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= body_.size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 sink.write(body_.data() + offset, std::min<size_t>(16384, body_.size() - offset));
                                                 return true;
                                             });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        ASSERT_TRUE(test::waitUntil([&] { return server_.is_running(); }, 10s,
                                    test::Seen{[&] { return "no server listening on port " + std::to_string(port_); }}));
    }

    void TearDown() override {
        release();
        server_.stop();
        thread_.join();
        if (previousTmp_) ::setenv("TMPDIR", previousTmp_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        fs::remove_all(tempDir_);
    }

    void release() {
        std::lock_guard lock(releaseMutex_);
        released_ = true;
        releaseCv_.notify_all();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::shared_ptr<FileDownload> make(const std::string& address, const std::shared_ptr<Outcome>& outcome,
                                       bool track = false, FileDownload::Timeouts timeouts = {}) {
        auto download = std::make_shared<FileDownload>(address, track, Outcome::completion(outcome), logger_, timeouts);
        subscriptions_.push_back(download->progressSubject.sink([outcome](const float& p) {
            std::lock_guard lock(outcome->mutex);
            outcome->progress.push_back(p);
            outcome->cv.notify_all();
        }));
        return download;
    }

    // Files the downloads left in the temporary directory.
    std::vector<fs::path> strayFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(tempDir_)) files.push_back(entry.path());
        return files;
    }

    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> hits_{0};
    std::mutex releaseMutex_;
    std::condition_variable releaseCv_;
    bool released_ = false;
    fs::path tempDir_;
    std::optional<std::string> previousTmp_;
    std::vector<Cancellable> subscriptions_;
    std::shared_ptr<test::FakeLogger> logger_ = std::make_shared<test::FakeLogger>();
};

TEST_F(FileDownloadTest, FinishedDownloadIsHandedOverOnceThenRemoved) {
    auto outcome = std::make_shared<Outcome>();
    auto download = make(url("/model.bin"), outcome);
    download->start();
    ASSERT_TRUE(outcome->waitForCompletion());
    ASSERT_TRUE(transferEnded(download));  // a second completion would have come before

    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->completions, 1);
    ASSERT_TRUE(outcome->result && outcome->result->has_value());
    EXPECT_EQ(outcome->bodyAtCompletion, body_);
    EXPECT_EQ(download->temporaryDownloadURL(), **outcome->result);
    EXPECT_FALSE(fs::exists(**outcome->result));
    EXPECT_TRUE(strayFiles().empty());
}

// cleanup() forgets the file whether or not it is still there; only a failed removal is logged,
// to the logger the download was handed.
TEST_F(FileDownloadTest, CleanupForgetsTheFileAndLogsOnlyAFailedRemoval) {
    for (const bool blockRemoval : {false, true}) {
        auto outcome = std::make_shared<Outcome>();
        auto download = std::make_shared<FileDownload>(
            url("/model.bin"), false, [outcome, blockRemoval](FileDownload::Result result) {
                const std::optional<fs::path> file = result ? std::optional<fs::path>(*result) : std::nullopt;
                Outcome::completion(outcome)(std::move(result));
                if (blockRemoval && file) {
                    // Something else now stands at the path: a folder that cannot simply be removed.
                    fs::remove(*file);
                    fs::create_directories(*file / "inside");
                }
            },
            logger_);
        download->start();
        ASSERT_TRUE(outcome->waitForCompletion());
        ASSERT_TRUE(transferEnded(download));  // the handover is over
        ASSERT_TRUE(download->temporaryDownloadURL());
        const fs::path path = *download->temporaryDownloadURL();

        download->cleanup();
        EXPECT_EQ(download->temporaryDownloadURL(), std::nullopt);
        if (blockRemoval) {
            EXPECT_TRUE(logger_->containsPrefix("Error cleaning up temporary file: "));
            fs::remove_all(path);
        } else {
            EXPECT_TRUE(logger_->messages().empty());
        }
    }
}

TEST_F(FileDownloadTest, ProgressRisesToOneWithoutThrottleOrObservation) {
    auto outcome = std::make_shared<Outcome>();
    auto download = make(url("/model.bin"), outcome, /*track=*/false);
    download->start();
    ASSERT_TRUE(outcome->waitForCompletion());
    ASSERT_TRUE(outcome->waitForProgress(1.0f));
    const auto values = outcome->progressValues();
    EXPECT_EQ(values.front(), 0.0f);  // the subject's current value on subscribing
    EXPECT_GE(values.size(), 3u);     // one value per received chunk
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 1.0f);
}

// With tracking on, the throttled observation sends each fraction a second time when at least
// 0.2 s passed since its last value; without it every chunk yields exactly one value.
TEST_F(FileDownloadTest, TrackingAddsThrottledValuesToTheChunkValues) {
    for (const bool track : {false, true}) {
        auto outcome = std::make_shared<Outcome>();
        auto download = make(url("/paced"), outcome, track);
        download->start();
        ASSERT_TRUE(outcome->waitForCompletion());
        // Each chunk's value comes after the throttled one for the same fraction: without tracking,
        // the first 1.0 is the last value; with it, the repeats are waited for.
        auto repeatsIn = [](const std::vector<float>& values) {
            int repeats = 0;
            for (std::size_t i = 2; i < values.size(); ++i) repeats += values[i] == values[i - 1] ? 1 : 0;
            return repeats;
        };
        ASSERT_TRUE(outcome->waitForProgress(1.0f));
        ASSERT_TRUE(transferEnded(download));
        if (track) {
            EXPECT_TRUE(outcome->waitFor([&](const std::vector<float>& v) { return repeatsIn(v) >= 3; }));
        }
        const auto values = outcome->progressValues();
        const int repeats = repeatsIn(values);
        SCOPED_TRACE(track);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        EXPECT_EQ(values.back(), 1.0f);
        if (track) EXPECT_GE(repeats, 3);
        else EXPECT_EQ(repeats, 0);
    }
}

// The server gives no length: there is no fraction, so nothing is published (a negative or NaN
// value would reach the progress bar), and the download still succeeds.
TEST_F(FileDownloadTest, UnknownLengthPublishesNoProgress) {
    for (const bool track : {false, true}) {
        auto outcome = std::make_shared<Outcome>();
        auto download = make(url("/chunked"), outcome, track);
        download->start();
        ASSERT_TRUE(outcome->waitForCompletion());
        // Progress is only ever sent from within the transfer.
        ASSERT_TRUE(transferEnded(download));
        std::lock_guard lock(outcome->mutex);
        ASSERT_TRUE(outcome->result && outcome->result->has_value()) << track;
        EXPECT_EQ(outcome->bodyAtCompletion, body_);
        EXPECT_EQ(outcome->progress, std::vector<float>{0.0f}) << track;
    }
}

TEST_F(FileDownloadTest, ErrorStatusBodyIsDownloadedLikeAnyFile) {
    auto outcome = std::make_shared<Outcome>();
    auto download = make(url("/missing"), outcome);
    download->start();
    ASSERT_TRUE(outcome->waitForCompletion());
    std::lock_guard lock(outcome->mutex);
    ASSERT_TRUE(outcome->result && outcome->result->has_value());
    EXPECT_EQ(outcome->bodyAtCompletion, "<html>no such model</html>");
}

TEST_F(FileDownloadTest, EmptyAddressFailsBeforeStartReturnsWithoutARequest) {
    auto outcome = std::make_shared<Outcome>();
    auto download = make("", outcome);
    download->start();
    {
        std::lock_guard lock(outcome->mutex);  // already there: reported on this thread
        ASSERT_EQ(outcome->completions, 1);
        ASSERT_TRUE(outcome->result && !outcome->result->has_value());
        EXPECT_EQ(outcome->result->error(), Error(DownloadError(DownloadError::invalidURL)));
        EXPECT_EQ(outcome->result->error().userMessage(), "Invalid download URL provided");
    }
    EXPECT_EQ(hits_.load(), 0);
}

// Transport failures reach the completion unchanged, with the codes the retry logic sorts on.
TEST_F(FileDownloadTest, TransportFailuresCarryLibcurlsCodes) {
    const int closedPort = unusedPort();

    using Kind = NetworkError::Kind;
    struct Case {
        std::string address;
        Kind kind;
        std::optional<NetworkError::Code> code;  // where one code alone is right
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:" + std::to_string(port_) + "/model.bin", Kind::other, NetworkError::unsupportedProtocol},  // no scheme
        {"ftp://127.0.0.1/model.bin", Kind::other, NetworkError::unsupportedProtocol},
        {url("/drop"), Kind::connectionLost, std::nullopt},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/model.bin", Kind::cannotConnect, std::nullopt},
        {"http://no-such-host.invalid/model.bin", Kind::cannotFindHost, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        [&] {
            auto outcome = std::make_shared<Outcome>();
            auto download = make(c.address, outcome);
            download->start();
            ASSERT_TRUE(outcome->waitForCompletion(20s));
            const auto failure = outcome->networkError();
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind(), c.kind) << failure->plainDescription();
            if (c.code) {
                EXPECT_EQ(failure->code, *c.code) << failure->plainDescription();
            }
        }();
    }
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(FileDownloadTest, StalledTransferTimesOutAndLeavesNoFile) {
    auto outcome = std::make_shared<Outcome>();
    auto download = make(url("/slow"), outcome, false, {.request = 1s, .resource = 30s});
    download->start();
    ASSERT_TRUE(outcome->waitForCompletion(15s));
    ASSERT_TRUE(outcome->networkError());
    EXPECT_EQ(outcome->networkError()->kind(), NetworkError::Kind::timedOut);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(FileDownloadTest, CancelMidTransferResetsProgressAndReportsCancelled) {
    auto outcome = std::make_shared<Outcome>();
    auto download = make(url("/slow"), outcome);
    download->start();
    ASSERT_TRUE(outcome->waitForProgress(4096.0f / static_cast<float>(body_.size())));

    download->cancel();
    EXPECT_EQ(outcome->progressValues().back(), 0.0f);  // at once, on this thread
    ASSERT_TRUE(outcome->waitForCompletion());
    ASSERT_TRUE(transferEnded(download));

    ASSERT_TRUE(outcome->networkError());
    EXPECT_EQ(outcome->networkError()->kind(), NetworkError::Kind::cancelled);
    const auto values = outcome->progressValues();
    EXPECT_EQ(values.back(), 0.0f);
    EXPECT_EQ(std::count(values.begin(), values.end(), 0.0f), 3);  // initial, cancel(), task end
    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->completions, 1);
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(FileDownloadTest, CancelBeforeStartSendsZeroAndNoCompletion) {
    auto outcome = std::make_shared<Outcome>();
    auto download = make(url("/model.bin"), outcome);
    download->cancel();
    // Nothing was started, so nothing runs that could report later: the download is the test's alone.
    EXPECT_EQ(download.use_count(), 1);
    EXPECT_EQ(outcome->progressValues(), (std::vector<float>{0.0f, 0.0f}));
    std::lock_guard lock(outcome->mutex);
    EXPECT_EQ(outcome->completions, 0);
    EXPECT_EQ(hits_.load(), 0);
}

// A running transfer keeps its object: the caller may drop it and still hears the outcome->
TEST_F(FileDownloadTest, ReleasedObjectStillReportsItsDownload) {
    auto outcome = std::make_shared<Outcome>();
    {
        auto download = std::make_shared<FileDownload>(url("/model.bin"), true, Outcome::completion(outcome), logger_);
        download->start();
    }
    ASSERT_TRUE(outcome->waitForCompletion());
    std::lock_guard lock(outcome->mutex);
    EXPECT_TRUE(outcome->result && outcome->result->has_value());
    EXPECT_EQ(outcome->bodyAtCompletion, body_);
}

}  // namespace
}  // namespace zd
