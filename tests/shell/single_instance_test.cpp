// The command line of a start and its hand-over to the running copy: what is accepted and what is
// refused, the request's text form, and that starts at the same moment end with one running copy
// that gets every other start's request.
#include <gtest/gtest.h>

#include <QApplication>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <csignal>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/unique_fd.h"
#include "shell/launch_request.h"
#include "shell/single_instance.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/other_user.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using Action = LaunchRequest::Action;

TEST(LaunchRequestTest, CommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<Action> action;  // none: refused
        std::vector<std::string> callbacks = {};
        std::string error = {};
    };
    const Case cases[] = {
        {{}, Action::open},
        {{"--toggle"}, Action::toggle},
        {{"--cancel"}, Action::cancel},
        {{"--preferences"}, Action::preferences},
        {{"--setup"}, Action::setup},
        {{"--quit"}, Action::quit},
        {{"-h"}, Action::help},
        {{"--toggle", "--toggle"}, Action::toggle},
        // The callback scheme is matched without case, as the browser may write it.
        {{"ZantiqDictation://oauth/callback?state=a"}, Action::open, {"ZantiqDictation://oauth/callback?state=a"}},
        {{"--setup", "zantiqdictation://x"}, Action::setup, {"zantiqdictation://x"}},
        // Qt's own options are left to Qt, with their values.
        {{"-platform", "offscreen", "--toggle"}, Action::toggle},
        {{"--display=:1", "zantiqdictation://x"}, Action::open, {"zantiqdictation://x"}},
        {{"-reverse", "-h"}, Action::help},
        {{"--tog"}, std::nullopt, {}, "unknown argument '--tog'"},
        {{"-tog"}, std::nullopt, {}, "unknown argument '-tog'"},
        {{"toggle"}, std::nullopt, {}, "unknown argument 'toggle'"},
        {{"https://example.com"}, std::nullopt, {}, "unknown argument 'https://example.com'"},
        {{"--toggle", "--quit"}, std::nullopt, {}, "'--toggle' and '--quit' cannot be given together"},
        {{"-h", "--setup"}, std::nullopt, {}, "'--help' and '--setup' cannot be given together"},
        {{"zantiqdictation://a\nb"}, std::nullopt, {}, "a sign-in address with a line break in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        [&] {
            const auto parsed = LaunchRequest::parse(c.arguments, "zantiqdictation");
            const std::string name = c.arguments.empty() ? "(none)" : c.arguments.front();
            if (!c.action) {
                ASSERT_FALSE(parsed) << name;
                EXPECT_EQ(parsed.error(), c.error) << name;
                return;
            }
            ASSERT_TRUE(parsed) << name << ": " << parsed.error();
            EXPECT_EQ(parsed->action, *c.action) << name;
            EXPECT_EQ(parsed->callbacks, c.callbacks) << name;
        }();
    }
    const std::string usage = LaunchRequest::usage("ZantiqDictation");
    for (const char* option : {"--toggle", "--cancel", "--preferences", "--setup", "--quit", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(LaunchRequestTest, TextFormKeepsEverythingAndRefusesWhatIsNotARequest) {
    LaunchRequest request;
    request.action = Action::preferences;
    request.callbacks = {"zantiqdictation://oauth/callback?code=1&state=2"};
    request.activation = {"launcher-42_TIME12345", "token=with=equals", 12345};
    const std::string text = request.encode();
    EXPECT_TRUE(text.ends_with("\n\n"));
    EXPECT_EQ(LaunchRequest::decode(text), request);
    for (Action action : {Action::open, Action::toggle, Action::cancel, Action::setup, Action::quit}) {
        LaunchRequest plain;
        plain.action = action;
        EXPECT_EQ(LaunchRequest::decode(plain.encode()), plain);
    }
    // A newer sender's keys are skipped; no action, or one not known, is no request.
    EXPECT_EQ(LaunchRequest::decode("action=toggle\nfuture=1\n\n")->action, Action::toggle);
    EXPECT_FALSE(LaunchRequest::decode("callback=zantiqdictation://x\n\n"));
    EXPECT_FALSE(LaunchRequest::decode("action=help\n\n"));
    EXPECT_FALSE(LaunchRequest::decode("action=format-disk\n\n"));
    EXPECT_FALSE(LaunchRequest::decode("GET / HTTP/1.1\r\n\r\n"));
    // A time that is not a number is left out, not misread.
    EXPECT_EQ(LaunchRequest::decode("action=open\nuser-time=12x\n\n")->activation.userTime, 0u);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }

    // Lets the running copy's event loop answer until `done` is ready.
    template <typename T>
    T serveUntil(std::future<T>& done) {
        while (done.wait_for(5ms) != std::future_status::ready) QApplication::processEvents();
        return done.get();
    }

    test::TempDir dir;
};

TEST_F(SingleInstanceTest, StartsAtOnceEndWithOneRunningCopyThatGetsTheOthersRequests) {
    for (int round = 0; round < 3; ++round) {
        constexpr int kStarts = 4;
        std::vector<std::unique_ptr<SingleInstance>> instances;
        for (int i = 0; i < kStarts; ++i) instances.push_back(std::make_unique<SingleInstance>(dir.path()));
        // A crashed run's socket file is in the way of none of them.
        if (round == 1) std::ofstream(instances[0]->socketPath()) << "";
        std::atomic<int> ready{0};
        std::vector<std::future<std::expected<SingleInstance::Outcome, std::string>>> outcomes;
        for (int i = 0; i < kStarts; ++i) {
            outcomes.push_back(std::async(std::launch::async, [&, i] {
                ++ready;
                while (ready < kStarts) std::this_thread::yield();
                LaunchRequest request;
                request.action = i % 2 ? Action::toggle : Action::preferences;
                return instances[i]->claimOrHandOver(request, 10s);
            }));
        }
        // The running copy is the one that holds the lock; it listens as soon as it knows.
        std::vector<LaunchRequest> received;
        SingleInstance* running = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            for (auto& instance : instances)
                if (instance->isRunningCopy()) running = instance.get();
            return running != nullptr;
        }));
        ASSERT_TRUE(running->listen([&](LaunchRequest request) { received.push_back(std::move(request)); }));
        int runningCount = 0, handedOver = 0;
        for (auto& outcome : outcomes) {
            auto result = serveUntil(outcome);
            ASSERT_TRUE(result) << result.error();
            runningCount += *result == SingleInstance::Outcome::running;
            handedOver += *result == SingleInstance::Outcome::handedOver;
        }
        EXPECT_EQ(runningCount, 1) << "round " << round;
        EXPECT_EQ(handedOver, kStarts - 1);
        // Each request reaches the main thread after its start was told it was taken.
        ASSERT_TRUE(test::waitUntil([&] { return received.size() >= std::size_t(kStarts - 1); }, 30s, test::turnQtLoop))
            << received.size() << " of " << kStarts - 1 << " requests reached the running copy";
        EXPECT_EQ(received.size(), std::size_t(kStarts - 1));
    }
}

TEST_F(SingleInstanceTest, QuitAndCancelStartNothingWhenNoCopyRuns) {
    SingleInstance instance(dir.path());
    LaunchRequest quit;
    quit.action = Action::quit;
    EXPECT_EQ(instance.claimOrHandOver(quit, 1s), SingleInstance::Outcome::notRunning);
    EXPECT_FALSE(instance.isRunningCopy());
    LaunchRequest toggle;
    toggle.action = Action::toggle;
    EXPECT_EQ(instance.claimOrHandOver(toggle, 1s), SingleInstance::Outcome::running);
}

// Another user of the machine cannot send the running copy a command: the socket lies in the
// user's private runtime folder and is the user's alone even where the folder is opened.
TEST_F(SingleInstanceTest, AnotherUserCannotSendTheRunningCopyACommand) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a second local user needs root (as in CI)";
    ZD_REQUIRE_SERVICE(!test::shell("command -v setpriv && command -v useradd && command -v curl").first.empty(),
                       "setpriv, useradd and curl");
    test::OtherUser other;
    ASSERT_TRUE(other.made()) << "useradd failed";
    SingleInstance running(dir.path());
    ASSERT_EQ(running.claimOrHandOver({}, 1s), SingleInstance::Outcome::running);
    std::vector<LaunchRequest> received;
    ASSERT_TRUE(running.listen([&](LaunchRequest request) { received.push_back(std::move(request)); }));
    for (const auto mode : {0700, 0755}) {
        ::chmod(dir.path().c_str(), static_cast<mode_t>(mode));
        // curl exits 7 when it cannot connect at all.
        auto sent = std::async(std::launch::async, [&] {
            return other.run("curl -s -m 5 --unix-socket " + test::quoted(running.socketPath().string()) + " http://x/quit").second;
        });
        EXPECT_EQ(serveUntil(sent), 7) << std::oct << mode;
    }
    ::chmod(dir.path().c_str(), 0700);
    QApplication::processEvents();
    EXPECT_TRUE(received.empty());
}

// The user's own processes that connect and never finish a request (a stuck script, a flood of
// them) neither keep a real start waiting nor make the running copy give its socket up, even
// when they take every descriptor the process may open.
TEST_F(SingleInstanceTest, IdlePeersNeitherStopTheListenerNorHoldUpARealStart) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit original = limit;
    constexpr rlim_t kRoom = 1600;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kRoom) GTEST_SKIP() << "needs " << kRoom << " descriptors";
    limit.rlim_cur = kRoom;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    struct Restore {
        rlimit value;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &value); }
    } restore{original};

    SingleInstance running(dir.path());
    ASSERT_EQ(running.claimOrHandOver({}, 1s), SingleInstance::Outcome::running);
    std::vector<LaunchRequest> received;
    ASSERT_TRUE(running.listen([&](LaunchRequest request) { received.push_back(std::move(request)); }));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = running.socketPath().string();
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::vector<UniqueFd> idle;
    // Connects one idle peer; false once the process is out of descriptors.
    auto connectIdle = [&] {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return false;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return errno == EAGAIN;
        // Every other one starts a request and never ends it.
        if (idle.size() % 2) [[maybe_unused]] auto sent = ::send(fd.get(), "action=toggle\n", 14, MSG_NOSIGNAL);
        idle.push_back(std::move(fd));
        return true;
    };
    auto handOver = [&](Action action) {
        LaunchRequest request;
        request.action = action;
        auto outcome = std::async(std::launch::async, [&, request] {
            SingleInstance later(dir.path());
            return later.claimOrHandOver(request, 10s);
        });
        auto result = serveUntil(outcome);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, SingleInstance::Outcome::handedOver);
        while (received.empty() || received.back().action != action)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };

    for (int i = 0; i < 1200; ++i) ASSERT_TRUE(connectIdle()) << i << ": " << std::strerror(errno);
    handOver(Action::toggle);

    // Now the process runs out of descriptors while peers wait to be accepted.
    while (connectIdle()) {
    }
    ASSERT_TRUE(errno == EMFILE || errno == ENFILE) << std::strerror(errno);
    idle.erase(idle.begin(), idle.begin() + 40);
    handOver(Action::preferences);
    EXPECT_TRUE(std::filesystem::exists(running.socketPath()));
    idle.clear();
    handOver(Action::cancel);
    EXPECT_EQ(received.size(), 3u);
}

// A copy that holds the lock but never listens (hung before it could) is reported, not waited for
// for ever and not taken over.
TEST_F(SingleInstanceTest, ALockHolderThatNeverListensIsReported) {
    SingleInstance holder(dir.path());
    ASSERT_EQ(holder.claimOrHandOver({}, 1s), SingleInstance::Outcome::running);
    SingleInstance late(dir.path());
    const auto outcome = late.claimOrHandOver({}, 200ms);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("does not listen"), std::string::npos) << outcome.error();
    EXPECT_FALSE(late.isRunningCopy());
}

// A running copy that cannot answer at all (stopped by a signal or a debugger, here a process that
// holds the lock, listens and stops itself): a later start ends within seconds and says why, and
// its request is not acted on when the copy goes on.
TEST_F(SingleInstanceTest, AStoppedRunningCopyIsReportedAsStopped) {
    SingleInstance probe(dir.path());
    const std::string lockPath = probe.lockPath().string(), socketPath = probe.socketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        // Only system calls between fork and exit: the test process has threads.
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0 || sock < 0 ||
            ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, 8) != 0)
            ::_exit(1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(copy, &status, WUNTRACED), copy);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;

    SingleInstance later(dir.path());
    LaunchRequest toggle;
    toggle.action = Action::toggle;
    const auto outcome = later.claimOrHandOver(toggle);
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("(process " + std::to_string(copy) + ") did not answer"), std::string::npos)
        << outcome.error();
    EXPECT_NE(outcome.error().find("it is stopped"), std::string::npos) << outcome.error();
    EXPECT_FALSE(later.isRunningCopy());
}

}  // namespace
}  // namespace zd
