// What another local user of the machine can do to the user's recordings, service and sign-in:
// a second account made by the test (removed after), whose commands run through setpriv.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "dictation/failed_recordings.h"
#include "foundation/config_manager.h"
#include "platform/file_system.h"
#include "platform/linux/net/curl_http_transport.h"
#include "platform/linux/net/loopback_google_sign_in.h"
#include "platform/linux/net/loopback_peer.h"
#include "platform/linux/audio/sndfile_audio_converter.h"
#include "platform/local_sockets.h"
#include "service/google_oauth_service.h"
#include "standin_server.h"
#include "support/fake_url_opener.h"
#include "support/other_user.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zd::test {
namespace {

namespace fs = std::filesystem;

class OtherUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making a second local user needs root (as in CI)";
        ZD_REQUIRE_SERVICE(!shell("command -v setpriv && command -v useradd && command -v curl").first.empty(),
                           "setpriv, useradd and curl");
        other = std::make_unique<OtherUser>();
        ASSERT_TRUE(other->made()) << "useradd failed";
        // The folder the test works in must be reachable for the other user to try anything.
        ::chmod(dir.path().c_str(), 0755);
    }
    TempDir dir;
    std::unique_ptr<OtherUser> other;
};

std::string modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", info.st_mode & 07777);
    return text;
}

// A recording, its conversion and what is kept of a failed one: every folder 0700, every file
// 0600, so the other user can neither read one nor put one in their place.
TEST_F(OtherUserTest, CannotReadOrPlantARecording) {
    const fs::path data = dir / "data";
    ASSERT_TRUE(fs::create_directories(data));
    ::chmod(data.c_str(), 0755);
    // The recording folder as the recorder makes it, an older one that was 0755 included.
    const fs::path recordings = data / "Zantiq Dictation";
    fs::create_directories(recordings);
    ::chmod(recordings.c_str(), 0755);
    ASSERT_TRUE(FileSystem::privateDirectory(recordings));
    // The recording in progress, and its conversion (the dictation's own file).
    const fs::path recording = recordings / "tempRecording-ABC.wav";
    {
        ASSERT_TRUE(FileSystem::createExclusive(recording));
    }
    shell("sox -n -r 48000 -c 1 -b 16 " + quoted(recording.string()) + " synth 0.2 sine 440");
    const fs::path converted = recordings / "recording_1.wav";
    ASSERT_TRUE(SndfileAudioConverter().convertTo16kHzMonoWav(recording.string(), converted.string()));
    // A failure keeps the recording with its transcript; a crash's unfinished one is listed.
    FailedRecordings failed(recordings / "failed-recordings");
    auto kept = failed.keep(converted, "the words the user said");
    ASSERT_TRUE(kept) << kept.error();
    failed.noteInterrupted({*kept});

    const std::map<fs::path, std::string> expected{
        {recordings, "0700"},
        {recording, "0600"},
        {recordings / "failed-recordings", "0700"},
        {*kept, "0600"},
        {fs::path(*kept).replace_extension(".txt"), "0600"},
        {recordings / "failed-recordings" / "interrupted", "0600"},
    };
    for (const auto& [path, mode] : expected) EXPECT_EQ(modeOf(path), mode) << path;

    EXPECT_NE(other->run("cat " + quoted(recording.string())).second, 0);
    EXPECT_NE(other->run("ls " + quoted(recordings.string())).second, 0);
    EXPECT_NE(other->run("cat " + quoted(kept->string())).second, 0);
    EXPECT_NE(other->run("touch " + quoted((recordings / "tempRecording-PLANTED.wav").string())).second, 0);
    EXPECT_FALSE(fs::exists(recordings / "tempRecording-PLANTED.wav"));

    // Where another user's file did get in (a folder of old, say), it is not the user's to adopt.
    const fs::path planted = recordings / "tempRecording-OTHER.wav";
    fs::copy_file(recording, planted);
    ASSERT_EQ(::chown(planted.c_str(), other->uid(), other->gid()), 0);
    EXPECT_FALSE(FileSystem::isOwnRegularFile(planted));
    EXPECT_TRUE(FileSystem::isOwnRegularFile(recording));
}

// A runtime folder that is not the user's own is refused with the reason, never used.
TEST_F(OtherUserTest, AForeignOrMissingRuntimeFolderIsRefused) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    const fs::path foreign = dir / "runtime-other";
    fs::create_directories(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), other->uid(), other->gid()), 0);
    const fs::path open = dir / "runtime-open";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0777);
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, "not set"}, {"relative", "not an absolute path"}, {foreign.string(), "belongs to another user"},
        {open.string(), "other users can enter"}};
    for (const auto& [value, reason] : cases) {
        if (value) setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        auto runtime = FileSystem::runtimeDirectory();
        ASSERT_FALSE(runtime) << reason;
        EXPECT_NE(runtime.error().userMessage().find(reason), std::string::npos)
            << runtime.error().userMessage();
    }
    if (saved) setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

// The stand-in on the user's socket: reachable by the user's program, by no one else, and no
// one else can put a service of theirs in its place. Over TCP (tests, --port) it serves its own
// user only.
TEST_F(OtherUserTest, CannotReachOrImpersonateTheService) {
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    standin::Options options;
    options.quiet = true;
    options.socketPath = runtime / "zd-standin.sock";
    standin::StandinServer server(options);
    ASSERT_GT(server.start(), 0);
    EXPECT_EQ(modeOf(options.socketPath), "0600");
    LocalSockets::configure({{"zd-standin.invalid", "zd-standin.sock", "zd-standin"}});

    // The program's transport reaches it by its host name, through the socket.
    HTTPRequest request;
    request.url = "http://zd-standin.invalid/updates/feed?version=1.0.0&build=1";
    {
        // Its own for this request: a connection it keeps open would hold the server's stop.
        CurlHTTPTransport transport("test.security");
        std::promise<int> status;
        transport.send(request, [&](auto, std::optional<HTTPResponse> response, auto) { status.set_value(response ? response->statusCode : 0); });
        EXPECT_EQ(status.get_future().get(), 200);
    }

    const std::string feed = " http://zd-standin.invalid/updates/feed";
    EXPECT_NE(other->run("curl -fsS --unix-socket " + quoted(options.socketPath.string()) + feed).second, 0);
    // It cannot make a socket of its own there either.
    EXPECT_NE(other->run("touch " + quoted((runtime / "zd-standin.sock.2").string())).second, 0);

    // The sign-in pages' loopback port: the user's browser gets the page, the other user 403.
    const std::string page = server.pagesUrl() + "/dev/signin/apple?state=S";
    EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' " + quoted(page)).first, "200");
    EXPECT_EQ(other->run("curl -s -o /dev/null -w '%{http_code}' " + quoted(page)).first, "403");
    server.stop();
    // Down, the program is told where the service should be and how to start it.
    std::promise<std::string> downAgain;
    CurlHTTPTransport transport("test.security");
    transport.send(request, [&](auto, auto, std::optional<Error> error) {
        downAgain.set_value(error ? error->userMessage() : "");
    });
    const std::string message = downAgain.get_future().get();
    EXPECT_NE(message.find(options.socketPath.string()), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(" Start it with this command:\nzd-standin")) << message;
    LocalSockets::configure({});

    // Over TCP.
    standin::Options tcp;
    tcp.quiet = true;
    standin::StandinServer loopback(tcp);
    ASSERT_GT(loopback.start(), 0);
    const std::string address = loopback.baseUrl() + "/updates/feed";
    EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' " + quoted(address)).first, "200");
    EXPECT_EQ(other->run("curl -s -o /dev/null -w '%{http_code}' " + quoted(address)).first, "403");

    if (saved) setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

// The Google sign-in's loopback listener takes the redirect from the user's own browser only:
// the other user's answer, even with the right state, is closed unread and the sign-in goes on.
TEST_F(OtherUserTest, CannotAnswerTheSignIn) {
    standin::Options options;
    options.quiet = true;
    standin::StandinServer server(options);
    ASSERT_GT(server.start(), 0);
    auto config = std::make_shared<ConfigManager>();
    config->set("oauth.providers.google.client_id", "standin-google-client");
    config->set("oauth.providers.google.authorization_endpoint", server.baseUrl() + "/dev/google/authorize");
    config->set("oauth.providers.google.token_endpoint", server.baseUrl() + "/dev/google/token");
    std::string otherAnswer;
    auto browser = std::make_shared<FakeURLOpener>([&](const std::string& url) {
        httplib::Client provider("127.0.0.1", server.port());
        const std::string query = url.substr(url.find('?'));
        auto redirect = provider.Get("/dev/google/continue" + query + "&email=me%40example.com");
        ASSERT_TRUE(redirect);
        const std::string location = redirect->get_header_value("Location");
        // The other user, who read the address somewhere, answers first with the real state.
        std::smatch state;
        ASSERT_TRUE(std::regex_search(location, state, std::regex("state=[^&]*")));
        const std::string port = std::regex_replace(location, std::regex("^http://127\\.0\\.0\\.1:([0-9]+)/.*$"), "$1");
        otherAnswer = other->run("curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + port + "/?code=theirs&" +
                                 state.str() + "'").first;
        httplib::Client loopback("127.0.0.1", std::stoi(port));
        auto done = loopback.Get(location.substr(location.find('/', 7)));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
    });
    GoogleOAuthService google(config, std::make_shared<LoopbackGoogleSignIn>(
                                          browser, std::make_shared<CurlHTTPTransport>("test.google"), std::chrono::seconds(20)));
    auto token = google.authorize();
    ASSERT_TRUE(token) << token.error().plainDescription();
    EXPECT_EQ(otherAnswer, "000");  // closed before any answer
}

// The owner of a loopback connection, as the user at both ends: named while the connection is
// open; once the connecting end is closed, the kernel still lists it for a while but under uid 0
// and without a socket, which names no one (it would pass for root's: a stand-in or program run as
// root would take another user's connection for its own). As root (the test) and as the other
// user (a child process that becomes that user).
TEST_F(OtherUserTest, ALoopbackPeerIsNamedOnlyWhileItsConnectionIsOpen) {
    // 0 when every step held, else the number of the step that failed.
    auto lookUp = []() -> int {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 1;
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
        const int accepted = ::accept(listener, nullptr, nullptr);
        if (accepted < 0) return 3;
        const auto open = loopbackPeerUid(accepted);
        if (!open || *open != ::geteuid()) return 4;
        ::close(client);
        // The close has reached this end (its end of file): the client's row is no longer open.
        pollfd wait{accepted, POLLIN, 0};
        char byte = 0;
        if (::poll(&wait, 1, 30000) != 1 || ::recv(accepted, &byte, 1, 0) != 0) return 5;
        if (loopbackPeerUid(accepted)) return 6;
        ::close(accepted);
        ::close(listener);
        return 0;
    };
    EXPECT_EQ(lookUp(), 0) << "as root";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(other->gid()) != 0 || ::setuid(other->uid()) != 0) ::_exit(100);
        ::_exit(lookUp());
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as the other user: step " << WEXITSTATUS(status);
}

// A hundred connections of another user, each opened with a request that never ends, more than
// the stand-in's workers: every one is answered with the refusal at once, with no wait for the
// rest of its request (a stand-in that read them first would answer none until its deadline),
// and the user's own Google sign-in through that port completes.
TEST_F(OtherUserTest, SlowConnectionsOfAnotherUserDoNotKeepTheStandInFromItsUser) {
    standin::Options options;
    options.quiet = true;
    standin::StandinServer server(options);
    ASSERT_GT(server.start(), 0);

    // The other user's verdict: "refused N", N the connections whose first answer was the refusal.
    const fs::path verdict = dir / "attack-verdict";
    std::ofstream(verdict).close();
    ASSERT_EQ(::chown(verdict.c_str(), other->uid(), other->gid()), 0);
    const std::string script =
        "trap '' PIPE; fds=(); "
        "for i in $(seq 100); do exec {fd}<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) +
        " || exit 1; fds+=($fd); printf G >&$fd; done; "
        "refused=0; for fd in \"${fds[@]}\"; do IFS= read -r line <&$fd; "
        "case $line in 'HTTP/1.1 403 '*) refused=$((refused + 1));; esac; done; "
        "echo refused $refused > " + quoted(verdict.string());
    const auto started = other->run("nohup bash -c " + quoted(script) + " >/dev/null 2>&1 & echo $!");
    const pid_t attacker = static_cast<pid_t>(std::atoi(started.first.c_str()));
    ASSERT_GT(attacker, 0) << started.first;
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGKILL);
            EXPECT_TRUE(test::waitUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30)))
                << "the other user's process " << pid << " outlived SIGKILL";
        }
    } stop{attacker};
    auto verdictText = [&] {
        std::ifstream in(verdict);
        std::string line;
        std::getline(in, line);
        return line;
    };
    // The verdict is written once the attacker has its last answer.
    ASSERT_TRUE(test::waitUntil([&] { return !verdictText().empty() || ::kill(attacker, 0) != 0; }, std::chrono::seconds(60)))
        << "the other user's connections were not all answered";
    ASSERT_EQ(verdictText(), "refused 100") << "the other user's connections were not all refused at once";

    auto config = std::make_shared<ConfigManager>();
    config->set("oauth.providers.google.client_id", "standin-google-client");
    config->set("oauth.providers.google.authorization_endpoint", server.baseUrl() + "/dev/google/authorize");
    config->set("oauth.providers.google.token_endpoint", server.baseUrl() + "/dev/google/token");
    auto browser = std::make_shared<FakeURLOpener>([&](const std::string& url) {
        httplib::Client provider("127.0.0.1", server.port());
        provider.set_read_timeout(60, 0);
        auto redirect = provider.Get("/dev/google/continue" + url.substr(url.find('?')) + "&email=me%40example.com");
        ASSERT_TRUE(redirect) << httplib::to_string(redirect.error());
        const std::string location = redirect->get_header_value("Location");
        const std::string port = std::regex_replace(location, std::regex("^http://127\\.0\\.0\\.1:([0-9]+)/.*$"), "$1");
        httplib::Client loopback("127.0.0.1", std::stoi(port));
        auto done = loopback.Get(location.substr(location.find('/', 7)));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
    });
    GoogleOAuthService google(config, std::make_shared<LoopbackGoogleSignIn>(
                                          browser, std::make_shared<CurlHTTPTransport>("test.google"), std::chrono::seconds(60)));
    auto token = google.authorize();
    ASSERT_TRUE(token) << token.error().plainDescription();
    EXPECT_FALSE(token->empty());
}

}  // namespace
}  // namespace zd::test
