/*
 * Exercises the view model that adds a language preset, from small checks of its retry schedule
 * and error classification up to whole flows against a real API client and real downloads on a
 * loopback server. The flow fixture builds each view model with the test main loop's clock as its
 * time source, so retry waits and the retry window follow simulated time rather than the wall
 * clock. It subscribes to the error, retry-message and progress properties and collects what they
 * emit; the tests then assert on those vectors, the completion results, the files in the models
 * folder and the stored presets. A second fixture drives the view model with a scripted API client
 * to pin down which main-queue turn each flag and callback arrives on.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/model_preset_service.h"
#include "engine/model_storage.h"
#include "foundation/config_manager.h"
#include "foundation/hash_verification_service.h"
#include "platform/http_transport.h"
#include "service/api_service.h"
#include "standin_server.h"
#include "support/add_model_preset_dependencies.h"
#include "support/each_row.h"
#include "support/fake_logger.h"
#include "support/fake_api_service.h"
#include "support/loopback_server.h"
#include "support/main_loop_fixture.h"
#include "support/temp_store.h"
#include "support/test_models.h"
#include "support/xdg_temp_dir.h"
#include "viewmodels/add_model_preset_view_model.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Retry = AddModelPresetViewModel::RetryConfiguration;

// Retry schedule

struct ScheduleCase {
    // Seconds since the retry window opened, as passed to both schedule queries.
    double elapsed;
    // Expected delay in seconds before the next attempt; nullopt means no further attempt.
    std::optional<double> nextAttemptAfter;
    int attemptsShown;
};
// Lets gtest label a failing parameter by its elapsed time instead of dumping raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << "elapsed " << c.elapsed; }

class RetrySchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(RetrySchedule, FollowsTheTimeWindow) {
    const auto& c = GetParam();
    // Default-constructed, so the table pins the default configuration's numbers.
    Retry retry;
    EXPECT_EQ(retry.retryDelay(c.elapsed), c.nextAttemptAfter) << "elapsed " << c.elapsed;
    EXPECT_EQ(retry.remainingAttempts(c.elapsed), c.attemptsShown) << "elapsed " << c.elapsed;
}

// The table pins three bands: below 5 s the next attempt comes 1 s later, from 5 s up to 44 s it
// comes 5 s later, and from 45 s on there is none. The attempts shown fall from 9 at zero through
// 8 and 7 to 0 at 44 s.
INSTANTIATE_TEST_SUITE_P(Table, RetrySchedule,
                         ::testing::Values(ScheduleCase{0.0, 1.0, 9}, ScheduleCase{0.4, 1.0, 8},
                                           ScheduleCase{3.2, 1.0, 8}, ScheduleCase{4.999, 1.0, 8},
                                           ScheduleCase{5.0, 5.0, 8}, ScheduleCase{7.0, 5.0, 7},
                                           ScheduleCase{10.0, 5.0, 7}, ScheduleCase{44.0, 5.0, 0},
                                           ScheduleCase{45.0, std::nullopt, 0}, ScheduleCase{46.0, std::nullopt, 0},
                                           ScheduleCase{50.0, std::nullopt, 0}, ScheduleCase{400.0, std::nullopt, 0}));

TEST(RetryableErrors, OnlyLostOrMissingConnections) {
    // Each of these codes means the connection was lost or never made, so a retry may succeed.
    for (auto code : {NetworkError::notConnected, NetworkError::recvError, NetworkError::sendError,
                      NetworkError::operationTimedOut, NetworkError::couldntConnect, NetworkError::couldntResolveHost})
        EXPECT_TRUE(AddModelPresetViewModel::isRetryableNetworkError(Error(NetworkError{code, "x"}))) << code;
    // These codes describe a bad request, a bad reply or a local failure; repeating the same
    // transfer would fail the same way.
    for (auto code : {NetworkError::abortedByCallback, NetworkError::urlMalformat, NetworkError::unsupportedProtocol,
                      NetworkError::weirdServerReply, NetworkError::writeError, NetworkError::answerTooLarge,
                      NetworkError::sslConnectError})
        EXPECT_FALSE(AddModelPresetViewModel::isRetryableNetworkError(Error(NetworkError{code, "x"}))) << code;
    // A connection reset reported as a system error is not retried: only the listed network error
    // codes count.
    EXPECT_FALSE(AddModelPresetViewModel::isRetryableNetworkError(Error(SystemError{std::make_error_code(std::errc::connection_reset), "x"})));
    EXPECT_FALSE(AddModelPresetViewModel::isRetryableNetworkError(Error(DownloadError(DownloadError::invalidURL))));
}

// Fixture

constexpr const char* kModelFile = "ggml-test-q5.bin";

// The catalogue's model: a file the speech engine loads (a small generated model).
std::string modelBytes(const std::string& file = "random-tiny.bin") {
    // If the test model cannot be opened, the stream yields nothing and the result is an empty
    // string.
    std::ifstream in(test::testModelPath(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The hash service works on files, so the bytes go through a scratch file that is removed again; a
// failed hash comes back as an empty string.
std::string sha256Of(const std::string& bytes, const std::filesystem::path& scratch) {
    std::ofstream(scratch, std::ios::binary) << bytes;
    auto digest = HashVerificationService().calculateSHA256(scratch);
    std::filesystem::remove(scratch);
    return digest.value_or("");
}

void setEndpoint(ConfigManager& config, const std::string& name, const std::string& method, const std::string& path,
                 bool bearer) {
    // Each endpoint lives under api.endpoints.<name>. with url, method and auth keys.
    const std::string base = "api.endpoints." + name + ".";
    config.set(base + "url", path);
    config.set(base + "method", method);
    config.set(base + "auth", bearer);
    // The auth type is written only for bearer routes, so unauthenticated routes carry no auth
    // type at all.
    if (bearer) config.set(base + "auth_type", "bearer");
}

// The add-language flow against a real API client and real downloads on loopback, with the
// retry clock driven by the test's main loop.
class AddLanguageFlowTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        // The temporary home is in place before anything asks for a model path, so stored models
        // land in a per-test folder.
        home = std::make_unique<test::XdgTempDir>();
        bytes = modelBytes();
        // The hash is computed from the same bytes the loopback server will serve, so verification
        // passes unless a test changes either side.
        hash = sha256Of(bytes, home->tmp() / "scratch");
        store = std::make_shared<ModelPresetService>(temp.defaults(), std::make_shared<EventBus>());
    }
    void TearDown() override {
        // Leaving the page first ends any pending retry timer while the loop still exists; the
        // temporary home is removed only after the loop has shut down.
        if (vm) vm->onDisappear();
        vm.reset();
        MainLoopTest::TearDown();
        home.reset();
    }

    // An API client for `base` with the given token (none: no authentication).
    std::shared_ptr<APIService> client(const std::string& base, std::optional<std::string> token,
                                       const std::vector<standin::EndpointRoute>& routes) {
        auto config = std::make_shared<ConfigManager>();
        // Endpoint paths are relative and are resolved against this base URL.
        config->set("api.base_url", base);
        // A route asks for bearer authentication only when both a token was given and the route
        // wants one.
        for (const auto& r : routes) setEndpoint(*config, r.name, r.method, r.path, token && r.bearer);
        APIService::Dependencies deps;
        deps.config = config;
        deps.logger = std::make_shared<test::FakeLogger>();
        // The network is always reported as available, so failures come only from the transport
        // itself.
        deps.networkAvailable = [] { return true; };
        // The token provider ignores its flag and always answers with the fixed token, which may
        // be none.
        deps.tokenProvider = [token](bool) -> std::expected<std::optional<std::string>, Error> { return token; };
        deps.transport = HTTPTransport::makeDefault("test.api");
        return APIService::make(deps);
    }

    void makeViewModel(std::shared_ptr<APIServiceProtocol> api) {
        auto deps = test::addModelPresetDependencies(std::move(api), store, std::make_shared<test::FakeLogger>(), 16);
        // The view model reads time from the loop, so runFor and runUntil move its retry clock.
        deps.now = [loop = loop] { return loop->now(); };
        // Transfers that stall past these limits fail, after which the retry schedule applies.
        deps.downloadTimeouts = FileDownload::Timeouts{std::chrono::seconds(5), std::chrono::seconds(20)};
        vm = std::make_shared<AddModelPresetViewModel>(deps);
        // Only non-empty error messages are recorded; clearing the message to nullopt adds
        // nothing.
        tokens.push_back(vm->errorMessage.onChange([this](const std::optional<std::string>& m) {
            if (m) messages.push_back(*m);
        }));
        // Retry messages are recorded only when non-empty, so the reset to "" at the end of a
        // retry is not counted.
        tokens.push_back(vm->retryMessage.onChange([this](const std::string& m) {
            if (!m.empty()) retryMessages.push_back(m);
        }));
        // Every progress change is kept so that tests can check the sequence never goes back.
        tokens.push_back(vm->downloadProgress.onChange([this](float p) { progress.push_back(p); }));
    }

    // A model service on the loopback server whose model downloads from the same server.
    void serveModelService(std::optional<std::string> downloadUrl = std::nullopt, std::string file = kModelFile,
                           std::optional<std::string> modelHash = std::nullopt) {
        // The language list starts with the auto-detect entry; the flow tests select "en" or "de"
        // from it.
        server.always("GET", "/api/v1/models/languages",
                      {200, {}, R"({"de":"Deutsch","en":"English","auto":"Auto-Detect Language"})"});
        json model = {{"name", "test-q5"},
                      {"language_support", "multilingual"},
                      {"size", bytes.size()},
                      {"is_quantized", true},
                      {"file", file},
                      {"hash", modelHash.value_or(hash)},
                      {"order", 1}};
        // Without a URL the answer has no download_url key at all, which is the NoDownloadURL
        // case.
        if (downloadUrl) model["download_url"] = *downloadUrl;
        server.always("POST", "/api/v1/models/by-ram", {200, {}, model.dump()});
        // A fresh view model is built on each call, replacing any earlier one in vm.
        makeViewModel(client(server.baseUrl(), std::nullopt,
                             {{"model_languages", "GET", "api/v1/models/languages", false},
                              {"model_by_ram", "POST", "api/v1/models/by-ram", false}}));
    }
    std::string fileUrl() const { return server.baseUrl() + "/files/" + kModelFile; }
    test::LoopbackResponse fileAnswer(bool drop = false, std::chrono::milliseconds delay = 0ms) const {
        // When drop is set, the server waits for the delay and then closes the connection instead
        // of answering.
        test::LoopbackResponse answer{200, {}, bytes, "application/octet-stream", delay, drop};
        return answer;
    }
    std::size_t fileRequests() const {
        std::size_t n = 0;
        // Counts only requests for the model file, so the language and model API calls are not
        // included.
        for (const auto& r : server.requests())
            if (r.path == std::string("/files/") + kModelFile) ++n;
        return n;
    }

    void loadLanguages() {
        vm->fetchLanguages();
        // Fails the test if the loading flag never clears within runUntil's default limit.
        ASSERT_TRUE(loop->runUntil([&] { return !vm->isLoadingLanguages.get(); }));
    }
    void add(const std::string& language) {
        vm->selectedLanguage = language;
        // Each completion result is appended, so a vector of one entry shows that the callback ran
        // exactly once.
        vm->processModelSelection([this](bool ok) { completions.push_back(ok); });
    }
    void waitForCompletion() {
        // After the completion arrives, runUntilIdle lets follow-up work such as flag resets land
        // before the assertions.
        ASSERT_TRUE(loop->runUntil([&] { return !completions.empty(); }, 20s));
        loop->runUntilIdle();
    }
    std::filesystem::path modelPath(const std::string& file = kModelFile) const {
        // Asks storage for the path of a model with this file name; an empty path is returned when
        // storage gives none.
        auto path = ModelStorage::modelPath(nullptr, Model("m", "x", 1, false, file, hash, 1));
        return path ? *path : std::filesystem::path();
    }
    std::vector<std::filesystem::path> modelsFolder() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // The error_code overload makes a missing folder yield an empty list instead of throwing.
        for (auto& entry : std::filesystem::directory_iterator(modelPath().parent_path(), ec))
            files.push_back(entry.path().filename());
        return files;
    }
    void placeStoredModel(const std::string& content) {
        // Stands in for a model that an earlier operation already stored.
        std::filesystem::create_directories(modelPath().parent_path());
        std::ofstream(modelPath(), std::ios::binary) << content;
    }

    test::TempStore temp;
    std::unique_ptr<test::XdgTempDir> home;
    test::LoopbackServer server;
    std::string bytes;
    std::string hash;
    std::shared_ptr<ModelPresetService> store;
    std::shared_ptr<AddModelPresetViewModel> vm;
    // Holds the property subscriptions for as long as the fixture lives.
    std::vector<Cancellable> tokens;
    std::vector<bool> completions;
    std::vector<std::string> messages;
    std::vector<std::string> retryMessages;
    std::vector<float> progress;
};

// Against the stand-in service

TEST_F(AddLanguageFlowTest, AddsALanguageFromTheStandInService) {
    std::filesystem::create_directories(home->path() / "catalogue");
    std::ofstream(home->path() / "catalogue" / kModelFile, std::ios::binary) << bytes;
    standin::Options options;
    options.modelsDir = home->path() / "catalogue";
    options.quiet = true;
    standin::StandinServer standin(options);
    standin.start();
    // A token is issued for a test account so that bearer-protected routes accept the client.
    const auto token = standin.issueTokens("flow@example.com")["api_token"].get<std::string>();
    makeViewModel(client(standin.baseUrl(), token, standin::endpointRoutes()));

    loadLanguages();
    ASSERT_FALSE(vm->availableLanguages.get().empty());
    // The auto-detect entry is expected first; the test then picks the last language in the list.
    EXPECT_EQ(vm->availableLanguages.get().front().name(), "Auto-Detect Language");
    const Language chosen = vm->availableLanguages.get().back();

    add(chosen.id());
    // Still false right after add, because the busy flags come on only in a later main-queue turn.
    EXPECT_FALSE(vm->isStoring.get()) << "busy only from the next main-queue turn";
    waitForCompletion();

    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(standin.lastBody("model_by_ram"), json({{"ram", 16}}));
    std::ifstream in(modelPath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    // One file alone shows that the download's staging file was renamed or removed.
    EXPECT_EQ(modelsFolder().size(), 1u) << "no staging file left behind";

    const auto presets = store->getModelPresets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].language().id(), chosen.id());
    EXPECT_EQ(presets[0].model().file(), kModelFile);
    EXPECT_EQ(store->getSelectedModelPresetId(), presets[0].id());

    EXPECT_EQ(vm->downloadProgress.get(), 1.0f);
    EXPECT_FALSE(vm->isDownloading.get());
    EXPECT_FALSE(vm->isStoring.get());
    EXPECT_FALSE(vm->showError.get());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "progress never goes back";
    EXPECT_EQ(vm->activeDownload(), nullptr);
}

// Retries

TEST_F(AddLanguageFlowTest, RetriesAfterTwoDroppedConnectionsOnTheSchedule) {
    serveModelService(fileUrl());
    // Two queued answers are used up in order: first an immediate drop, then a drop after 300 ms
    // of real time; every later request gets the full file.
    server.enqueue("GET", std::string("/files/") + kModelFile, fileAnswer(true));
    server.enqueue("GET", std::string("/files/") + kModelFile, fileAnswer(true, 300ms));
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
    loadLanguages();
    add("en");

    // First drop at 0 s: 9 attempts shown, next attempt 1 s later.
    ASSERT_TRUE(loop->runUntil([&] { return retryMessages.size() == 2; }))
        << ::testing::PrintToString(retryMessages) << ::testing::PrintToString(messages)
        << ::testing::PrintToString(completions);
    // The schedule at 0 s gives 9 attempts and a 1 s delay, so the plain message comes first and
    // then the counted one.
    EXPECT_EQ(retryMessages, (std::vector<std::string>{"Connection lost. Retrying download...",
                                                       "Connection lost. Retrying download... (9 attempts remaining)"}));
    EXPECT_TRUE(vm->isRetrying.get());
    EXPECT_TRUE(vm->isDownloading.get());
    EXPECT_EQ(vm->errorMessage.get(), std::nullopt);
    loop->runFor(999ms);
    // At 999 ms the 1 s retry delay has not passed, so only the first request has been made.
    EXPECT_EQ(fileRequests(), 1u);

    // The second attempt starts at 1 s and drops once the clock stands at 7 s: 7 shown, 5 s wait.
    loop->runFor(6001ms);
    ASSERT_TRUE(loop->runUntil([&] { return retryMessages.size() == 4; }));
    EXPECT_EQ(retryMessages.back(), "Connection lost. Retrying download... (7 attempts remaining)");
    EXPECT_EQ(fileRequests(), 2u);
    // The drop at 7 s gives a 5 s wait, so at 11.9 s there are still two requests and the third
    // starts only at 12 s.
    loop->runFor(4900ms);
    EXPECT_EQ(fileRequests(), 2u);
    loop->runFor(100ms);
    waitForCompletion();

    EXPECT_EQ(fileRequests(), 3u);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(vm->isRetrying.get());
    // A successful retry clears the retry message back to an empty string.
    EXPECT_EQ(vm->retryMessage.get(), "");
    EXPECT_EQ(store->getModelPresets().size(), 1u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(AddLanguageFlowTest, AConnectionLostAfterTheWindowGivesUp) {
    serveModelService(fileUrl());
    // Every request waits 300 ms of real time and then drops, so only the loop's simulated clock
    // can pass the window.
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer(true, 300ms));
    loadLanguages();
    add("en");
    ASSERT_TRUE(loop->runUntil([&] { return vm->isDownloading.get(); }));
    // When the drop finally arrives, the loop clock stands past the 45 s at which the schedule
    // gives no further delay.
    loop->runFor(46s);  // the transfer is still waiting for its answer
    waitForCompletion();

    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_EQ(fileRequests(), 1u);
    // The first failure is still inside the window and shows 0 attempts; the next lies past 45 s,
    // so the flow gives up without another request.
    EXPECT_EQ(retryMessages, (std::vector<std::string>{"Connection lost. Retrying download...",
                                                       "Connection lost. Retrying download... (0 attempts remaining)"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Download failed after multiple retry attempts");
    EXPECT_EQ(messages[1].rfind("Download failed: ", 0), 0u);
    EXPECT_FALSE(vm->isRetrying.get());
    EXPECT_FALSE(vm->isDownloading.get());
    // No timer is left behind once the flow gives up.
    EXPECT_EQ(loop->pendingTimers(), 0u);
}

TEST_F(AddLanguageFlowTest, CancelDuringTheRetryWaitStartsNothingMore) {
    serveModelService(fileUrl());
    server.enqueue("GET", std::string("/files/") + kModelFile, fileAnswer(true));
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
    loadLanguages();
    add("en");
    // Waits until the first drop has been turned into a scheduled retry.
    ASSERT_TRUE(loop->runUntil([&] { return vm->isRetrying.get() && loop->pendingTimers() > 0; }));

    vm->cleanupDownload();
    // The retry's due time is when a transfer would start: its timer runs then, and ends the
    // operation it finds cancelled (the completion below) instead of starting one.
    loop->runFor(10s);
    // Verifies that the retry's timer ran and was not left pending.
    ASSERT_EQ(loop->pendingTimers(), 0u);

    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_FALSE(vm->isRetrying.get());
    EXPECT_FALSE(vm->isDownloading.get());
    EXPECT_FALSE(vm->isStoring.get());
    EXPECT_TRUE(store->getModelPresets().empty());
    // Cancelling removes whatever this operation had written, so the models folder is empty.
    EXPECT_TRUE(modelsFolder().empty());
}

TEST_F(AddLanguageFlowTest, LeavingThePageEndsAPendingRetry) {
    serveModelService(fileUrl());
    server.enqueue("GET", std::string("/files/") + kModelFile, fileAnswer(true));
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
    loadLanguages();
    add("en");
    ASSERT_TRUE(loop->runUntil([&] { return vm->isRetrying.get() && loop->pendingTimers() > 0; }));

    // Leaving the page behaves like cancelling: the pending retry ends with false.
    vm->onDisappear();
    loop->runFor(10s);  // the retry's due time: its timer ends the operation instead
    ASSERT_EQ(loop->pendingTimers(), 0u);
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_TRUE(store->getModelPresets().empty());
}

// Verification and storage

TEST_F(AddLanguageFlowTest, AnErrorPageFailsVerificationAndIsRemoved) {
    serveModelService(fileUrl());
    // The 404 body is saved like a model, then fails the hash check and is deleted.
    server.always("GET", std::string("/files/") + kModelFile,
                  {404, {}, "<html><body>Not Found</body></html>", "text/html"});
    loadLanguages();
    add("en");
    waitForCompletion();

    EXPECT_EQ(completions, std::vector<bool>{false});
    // The verification message comes first, then the overall download failure.
    EXPECT_EQ(messages, (std::vector<std::string>{"Hash verification failed",
                                                  "Download failed: File hash verification failed"}));
    EXPECT_TRUE(modelsFolder().empty());
    EXPECT_TRUE(store->getModelPresets().empty());
    EXPECT_FALSE(vm->isDownloading.get());
    EXPECT_FALSE(vm->isStoring.get());
}

// Intact as the catalogue describes it, but not a model the speech engine can load: no preset,
// no file, and a message that says what to do.
TEST_F(AddLanguageFlowTest, ADownloadTheModelCheckRefusesAddsNoLanguage) {
    // Each case pairs a file with the words its refusal message must contain.
    struct Case {
        std::string content;
        std::string words;
    };
    const Case cases[] = {
        {modelBytes("random-tiny-f32.bin"), "uses a format that cannot run on this computer"},
        {modelBytes().substr(0, 4096), "is damaged and cannot be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // The lambda keeps an ASSERT failure inside one case, so the next case still runs.
        [&] {
            messages.clear();
            completions.clear();
            bytes = c.content;
            // The hash is recomputed for this content, so the hash check passes and only the model
            // check can refuse it.
            hash = sha256Of(bytes, home->tmp() / "scratch");
            // A new view model is built for each case; the shared message and completion vectors
            // were cleared above.
            serveModelService(fileUrl());
            server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
            loadLanguages();
            add("en");
            waitForCompletion();

            EXPECT_EQ(completions, std::vector<bool>{false});
            ASSERT_FALSE(messages.empty());
            EXPECT_NE(messages.back().find(c.words), std::string::npos) << messages.back();
            EXPECT_NE(messages.back().find("Please try again later"), std::string::npos) << messages.back();
            EXPECT_TRUE(modelsFolder().empty());
            EXPECT_TRUE(store->getModelPresets().empty());
            EXPECT_FALSE(vm->isDownloading.get());
            EXPECT_FALSE(vm->isStoring.get());
        }();
    }
}

TEST_F(AddLanguageFlowTest, AStoredModelThatFailsVerificationIsReplacedByTheDownload) {
    // The stored file does not match the hash, so it is not reused and the download replaces it.
    placeStoredModel("damaged");
    serveModelService(fileUrl());
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
    loadLanguages();
    add("de");
    waitForCompletion();

    EXPECT_EQ(completions, std::vector<bool>{true});
    std::ifstream in(modelPath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(AddLanguageFlowTest, AnIntactStoredModelIsReusedWithoutDownloading) {
    placeStoredModel(bytes);
    std::string upper = hash;
    // The catalogue hash is given in upper case; reuse without a download shows that the
    // comparison ignores letter case.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    serveModelService(fileUrl(), kModelFile, upper);
    loadLanguages();
    // Reusing a stored model leaves progress untouched, so the value set here must survive.
    vm->downloadProgress = 0.25f;
    add("en");
    waitForCompletion();

    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_EQ(vm->downloadProgress.get(), 0.25f);
    EXPECT_FALSE(vm->isStoring.get());
    ASSERT_EQ(store->getModelPresets().size(), 1u);
}

TEST_F(AddLanguageFlowTest, CancelKeepsAModelFileThatThisOperationDidNotCreate) {
    // The file exists before the operation, so the operation did not create it and must not delete
    // it.
    placeStoredModel(bytes);  // another language's preset uses it
    serveModelService(fileUrl());
    loadLanguages();
    add("de");
    waitForCompletion();
    ASSERT_EQ(completions, std::vector<bool>{true});

    // Cancelling after a successful completion leaves the preexisting model in place.
    vm->cleanupDownload();
    loop->runUntilIdle();
    EXPECT_TRUE(std::filesystem::exists(modelPath()));
}

TEST_F(AddLanguageFlowTest, AFolderThatRefusesTheWriteKeepsEverythingAndReports) {
    // A plain file where the models folder belongs: nothing can be written there.
    std::filesystem::create_directories(modelPath().parent_path().parent_path());
    // The parent is a plain file, so the folder cannot be created and saving fails after a
    // successful download.
    std::ofstream(modelPath().parent_path()) << "not a folder";
    serveModelService(fileUrl());
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
    loadLanguages();
    add("en");
    waitForCompletion();

    EXPECT_EQ(completions, std::vector<bool>{false});
    ASSERT_EQ(messages.size(), 2u);
    // The save failure is reported first, followed by the overall download failure.
    EXPECT_EQ(messages[0].rfind("Failed to save model: ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("Download failed: ", 0), 0u) << messages[1];
    EXPECT_FALSE(vm->isDownloading.get());
    EXPECT_FALSE(vm->isStoring.get());
    EXPECT_TRUE(store->getModelPresets().empty());
}

// Bad answers

struct BadModelCase {
    // Also names the generated test through the lambda at the end of the instantiation.
    const char* name;
    std::optional<std::string> downloadUrl;  // "<file>": the loopback file URL
    std::string file;
    std::vector<std::string> expectedMessages;  // prefixes
};
void PrintTo(const BadModelCase& c, std::ostream* os) { *os << c.name; }

class BadModelAnswers : public AddLanguageFlowTest, public ::testing::WithParamInterface<BadModelCase> {};

TEST_P(BadModelAnswers, EndWithTheMessagesAndFalse) {
    const auto& c = GetParam();
    serveModelService(c.downloadUrl == std::optional<std::string>("<file>") ? std::optional(fileUrl()) : c.downloadUrl,
                      c.file);
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
    loadLanguages();
    add("en");
    waitForCompletion();

    EXPECT_EQ(completions, std::vector<bool>{false});
    ASSERT_EQ(messages.size(), c.expectedMessages.size()) << ::testing::PrintToString(messages);
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].rfind(c.expectedMessages[i], 0), 0u) << messages[i];
    EXPECT_FALSE(vm->isStoring.get());
    EXPECT_FALSE(vm->isDownloading.get());
    // No case reaches the file server: each bad answer is rejected before a transfer starts.
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_TRUE(store->getModelPresets().empty());
    // A file name that climbs out of the models folder must not create a file next to it.
    EXPECT_FALSE(std::filesystem::exists(home->dataHome() / "escaped.bin"));
}

// Empty and scheme-less URLs are unrecoverable and produce two messages, while bad file names fail
// at saving and produce one.
INSTANTIATE_TEST_SUITE_P(
    Table, BadModelAnswers,
    ::testing::Values(
        BadModelCase{"NoDownloadURL", std::nullopt, kModelFile, {"No download URL available for the model"}},
        BadModelCase{"EmptyDownloadURL", "", kModelFile,
                     {"Unrecoverable error: Invalid download URL provided",
                      "Download failed: Invalid download URL provided"}},
        BadModelCase{"DownloadURLWithoutScheme", "models/ggml-test-q5.bin", kModelFile,
                     {"Unrecoverable error: ", "Download failed: "}},
        BadModelCase{"FileNameWithSlash", "<file>", "../../escaped.bin", {"Failed to save model: "}},
        BadModelCase{"FileNameDotDot", "<file>", "..", {"Failed to save model: "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddLanguageFlowTest, ModelAnswerMissingFieldsFailsTheOperation) {
    server.always("GET", "/api/v1/models/languages", {200, {}, R"({"en":"English"})"});
    // The answer lacks the size, hash and other fields, so it cannot be read as a model.
    server.always("POST", "/api/v1/models/by-ram", {200, {}, R"({"name":"x","file":"a.bin"})"});
    makeViewModel(client(server.baseUrl(), std::nullopt,
                         {{"model_languages", "GET", "api/v1/models/languages", false},
                          {"model_by_ram", "POST", "api/v1/models/by-ram", false}}));
    loadLanguages();
    add("en");
    waitForCompletion();
    EXPECT_EQ(completions, std::vector<bool>{false});
    ASSERT_EQ(messages.size(), 2u);
    // The decoding failure is reported with its detail, followed by the general message.
    EXPECT_EQ(messages[0].rfind("Failed to get download URL: ", 0), 0u);
    EXPECT_EQ(messages[1], "Failed to retrieve model information");
    EXPECT_FALSE(vm->isFetchingModel.get());
}

// The service's own reason for naming no model reaches the user; a failure without one (or a
// server error) keeps the general text.
TEST_F(AddLanguageFlowTest, ModelRefusedWithAReasonShowsTheReason) {
    const struct {
        int status;
        const char* body;
        const char* shown;
    } cases[] = {
        {404, R"({"message":"No model is available."})", "No model is available."},
        {404, R"({"message":""})", "Failed to retrieve model information"},
        {500, R"({"message":"Server Error"})", "Failed to retrieve model information"},
    };
    // test::row labels the failures of each case with its body.
    for (const auto& c : cases) test::row(c.body, [&] {
        server.always("GET", "/api/v1/models/languages", {200, {}, R"({"en":"English"})"});
        // Only a 404 with a non-empty message passes the service's own text through; an empty
        // message or a 500 keeps the general text.
        server.always("POST", "/api/v1/models/by-ram", {c.status, {}, c.body});
        messages.clear();
        completions.clear();
        makeViewModel(client(server.baseUrl(), std::nullopt,
                             {{"model_languages", "GET", "api/v1/models/languages", false},
                              {"model_by_ram", "POST", "api/v1/models/by-ram", false}}));
        loadLanguages();
        add("en");
        waitForCompletion();
        EXPECT_EQ(completions, std::vector<bool>{false});
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.shown);
    });
}

TEST_F(AddLanguageFlowTest, LanguageListThatIsNotTextToTextKeepsTheList) {
    // A number in place of a language name makes the whole answer unreadable.
    server.always("GET", "/api/v1/models/languages", {200, {}, R"({"en":"English","de":3})"});
    makeViewModel(client(server.baseUrl(), std::nullopt, {{"model_languages", "GET", "api/v1/models/languages", false}}));
    // The earlier list must survive a failed fetch, so the test sets one first to check that it is
    // kept.
    vm->availableLanguages = std::vector<Language>{Language("fr", "French")};
    loadLanguages();
    loop->runUntilIdle();
    EXPECT_TRUE(vm->showError.get());
    EXPECT_FALSE(vm->errorMessage.get().value_or("").empty());
    ASSERT_EQ(vm->availableLanguages.get().size(), 1u);
    EXPECT_EQ(vm->availableLanguages.get()[0].id(), "fr");
}

TEST_F(AddLanguageFlowTest, AnUnknownSelectedLanguageEndsWithFalse) {
    serveModelService(fileUrl());
    server.always("GET", std::string("/files/") + kModelFile, fileAnswer());
    loadLanguages();
    // "xx" is not in the fetched list, so the flow downloads and verifies the file and then fails
    // at finding the language.
    add("xx");
    waitForCompletion();
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_EQ(messages, std::vector<std::string>{"Selected language not found"});
    EXPECT_TRUE(store->getModelPresets().empty());
    EXPECT_FALSE(vm->isStoring.get());

    // The verified file stayed; a second try for a real language reuses it.
    completions.clear();
    add("en");
    waitForCompletion();
    EXPECT_EQ(completions, std::vector<bool>{true});
    // Still one request after the second add: the verified file from the first attempt was reused.
    EXPECT_EQ(fileRequests(), 1u);
}

// Main-queue turns, with a scripted client

class AddModelPresetTurnsTest : public test::MainLoopTest {
protected:
    // A scripted client records each call so that tests can answer it later or at once.
    std::shared_ptr<test::FakeAPIService> api = std::make_shared<test::FakeAPIService>();
    std::shared_ptr<AddModelPresetViewModel> make() {
        // No RAM is given here; the busy-flags test expects 8 to be sent.
        return std::make_shared<AddModelPresetViewModel>(test::addModelPresetDependencies(
            api, std::make_shared<ModelPresetService>(temp.defaults(), std::make_shared<EventBus>()),
            std::make_shared<test::FakeLogger>()));
    }
    test::TempStore temp;
};

TEST_F(AddModelPresetTurnsTest, OfflineModelRequestStillAnswersOnLaterTurns) {
    // The fake answers inside the call itself, before processModelSelection returns.
    api->answerAtOnce = Error(APIError::noNetworkConnection());
    auto vm = make();
    std::vector<std::string> seen;
    auto a = vm->errorMessage.onChange([&](const auto& m) { seen.push_back(m.value_or("")); });
    std::vector<bool> completions;
    vm->processModelSelection([&](bool ok) { completions.push_back(ok); });

    // Even an answer given at once reaches the completion only on a later turn.
    EXPECT_TRUE(completions.empty()) << "never before the call has returned";
    EXPECT_FALSE(vm->isStoring.get());
    loop->runUntilIdle();
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_FALSE(vm->isFetchingModel.get());
    EXPECT_FALSE(vm->isStoring.get());
    const std::string offline = APIError::noNetworkConnection().userMessage();
    EXPECT_EQ(seen, (std::vector<std::string>{"Failed to get download URL: " + offline,
                                              "Failed to retrieve model information"}));
}

TEST_F(AddModelPresetTurnsTest, BusyFlagsComeOnOneTurnEachAndTheRamIsSent) {
    auto vm = make();
    std::vector<std::string> order;
    auto a = vm->isStoring.onChange([&](bool v) { order.push_back(std::string("storing ") + (v ? "on" : "off")); });
    auto b = vm->isFetchingModel.onChange([&](bool v) { order.push_back(std::string("fetching ") + (v ? "on" : "off")); });
    vm->processModelSelection([](bool) {});
    // The model request is sent during the call itself, while the flags wait for later turns.
    ASSERT_EQ(api->modelByRamCalls.size(), 1u);
    EXPECT_EQ(api->modelByRamCalls[0].first, 8);
    EXPECT_TRUE(order.empty());
    loop->runUntilIdle();
    // Storing comes on before fetching, and each on a turn of its own.
    EXPECT_EQ(order, (std::vector<std::string>{"storing on", "fetching on"}));
}

// Reaches the progress observation directly, to feed it the values a transfer of unknown length
// would compute.
struct ProgressProbe : AddModelPresetViewModel {
    using AddModelPresetViewModel::AddModelPresetViewModel;
    using AddModelPresetViewModel::observeProgress;
};

TEST_F(AddModelPresetTurnsTest, ProgressIsNeverNegativeNorNaNAndNeverGoesBack) {
    const auto deps = test::addModelPresetDependencies(
        api, std::make_shared<ModelPresetService>(temp.defaults(), std::make_shared<EventBus>()),
        std::make_shared<test::FakeLogger>());
    auto vm = std::make_shared<ProgressProbe>(deps);
    // The download is only a progress source; it is never started, so its address is never
    // contacted.
    auto download = std::make_shared<FileDownload>("http://127.0.0.1:9/never-started", false, [](auto) {}, deps.logger);
    vm->observeProgress(download);

    std::vector<float> shown;
    auto token = vm->downloadProgress.onChange([&](float p) { shown.push_back(p); });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN, negatives and negative infinity are mixed with values that go down from 0.4 to 0.2, so
    // the test checks both the filter and the ratchet.
    for (float p : {nan, -1.0f, 0.4f, -std::numeric_limits<float>::infinity(), 0.2f, nan, 0.7f})
        download->progressSubject = p;
    loop->runUntilIdle();

    ASSERT_FALSE(shown.empty());
    for (float p : shown) {
        EXPECT_FALSE(std::isnan(p));
        EXPECT_GE(p, 0.0f);
    }
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    // The largest valid value, 0.7, is both the shown and the last known progress.
    EXPECT_EQ(vm->downloadProgress.get(), 0.7f);
    EXPECT_EQ(vm->lastKnownProgress(), 0.7f);
}

TEST_F(AddModelPresetTurnsTest, AnswersAfterReleaseAreDropped) {
    auto vm = make();
    bool called = false;
    vm->fetchLanguages();
    vm->processModelSelection([&](bool) { called = true; });
    loop->runUntilIdle();
    // The weak pointer proves nothing else kept the view model alive.
    std::weak_ptr<AddModelPresetViewModel> weak = vm;
    vm.reset();
    EXPECT_TRUE(weak.expired());
    // The answers are delivered only after release, through callbacks the fake kept.
    api->languageCalls[0](std::vector<Language>{Language("en", "English")});
    api->modelByRamCalls[0].second(std::unexpected(Error(APIError::noData())));
    loop->runUntilIdle();
    // Neither answer reaches the completion once the view model is gone.
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zd
