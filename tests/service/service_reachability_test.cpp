// Where the service is and whether anything answers there: the hosts reached without a default
// route (no network check for them), and the look at the address before a sign-in.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/http_transport.h"
#include "platform/local_sockets.h"
#include "service/service_reachability.h"
#include "service/service_fixture.h"
#include "support/held_port.h"
#include "support/loopback_server.h"
#include "support/services.h"

namespace zd::test {
namespace {

TEST(ServiceReachabilityTest, LoopbackAndLinkLocalHostsNeedNoRoute) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8765", true},         {"http://127.8.9.10/api", true},
        {"http://localhost:8765", true},         {"http://LOCALHOST", true},
        {"http://service.localhost:1", true},    {"http://[::1]:8765", true},
        {"http://169.254.3.4:80", true},         {"http://[fe80::1%25eth0]:8080", true},
        {"http://[::ffff:127.0.0.1]:1", true},   {"https://api.example.com", false},
        {"http://10.0.0.1:8765", false},         {"http://128.0.0.1", false},
        {"http://[2001:db8::1]", false},         {"http://localhost.example.com", false},
        {"http://localhost.:1", true},           {"http://localhost@10.0.0.1/", false},
        {"not a url", false},                    {"", false},
    };
    for (const auto& [url, local] : cases) EXPECT_EQ(ServiceReachability::isOnThisLink(url), local) << url;

    // The configuration's own socket is on this machine, whether or not its service runs; its
    // host name alone, without that configuration, is just a name.
    EXPECT_FALSE(ServiceReachability::isOnThisLink("http://zd-standin.invalid"));
    LocalSockets::configure({{"zd-standin.invalid", "zd-reachability-none.sock", "zd-standin"}});
    EXPECT_TRUE(ServiceReachability::isOnThisLink("http://zd-standin.invalid"));
    EXPECT_TRUE(ServiceReachability::isOnThisLink("http://ZD-STANDIN.invalid/api/v1/user"));
    EXPECT_FALSE(ServiceReachability::isOnThisLink("http://zd-standin.invalid.example.com"));
    LocalSockets::configure({});
}

// Whether a request goes to the user's own socket is read from the address as the transport reads
// it: the host alone, whatever its case, final dot or port; never user info, a path or a fragment
// that merely spells the socket's host.
TEST(ServiceReachabilityTest, OnlyAnAddressWhoseHostIsTheSocketsGoesToTheSocket) {
    LocalSockets::configure({{"zd-standin.invalid", "zd-standin.sock", "zd-standin"}});
    const std::pair<const char*, bool> cases[] = {
        {"http://zd-standin.invalid/v1/login", true},
        {"HTTP://ZD-Standin.INVALID/v1/login", true},
        {"http://zd-standin.invalid./v1/login", true},
        {"https://zd-standin.invalid:8443/x", true},
        {"http://evil.example:80@zd-standin.invalid/", true},
        {"http://zd-standin.invalid@evil.example/", false},
        {"http://zd-standin.invalid:x@evil.example/", false},
        {"http://evil.example/zd-standin.invalid", false},
        {"http://evil.example?@zd-standin.invalid", false},
        {"http://evil.example#@zd-standin.invalid", false},
        {"http://zd-standin.invalid.evil.example/", false},
        {"ftp://zd-standin.invalid/", false},
        {"zd-standin.invalid", false},
    };
    for (const auto& [url, toSocket] : cases) EXPECT_EQ(LocalSockets::route(url).has_value(), toSocket) << url;
    LocalSockets::configure({});
}

// Something answers HTTP: reachable, whatever the status. Nothing listens (a port this test holds
// without listening): the error names the address.
TEST(ServiceReachabilityTest, TheCheckNamesTheAddressWhereNothingAnswers) {
    LoopbackServer server;
    auto transport = HTTPTransport::makeDefault("test.reachability");
    auto answering = makeConfig(server.baseUrl(), {});
    EXPECT_TRUE(ServiceReachability::check(*answering, *transport));

    HeldPort held;
    ASSERT_GT(held.port(), 0);
    const std::string base = held.baseUrl();
    const auto result = ServiceReachability::check(*makeConfig(base, {}), *transport);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is<ServiceUnreachableError>()) << result.error().plainDescription();
    EXPECT_EQ(result.error().as<ServiceUnreachableError>()->address, base);
    EXPECT_NE(result.error().userMessage().find(base), std::string::npos) << result.error().userMessage();
    EXPECT_TRUE(ServiceReachability::meansUnreachable(result.error()));
}

// The stand-in on the user's own socket: nothing listens there (no socket at all, or one a
// service that ended left behind), and the message says where the socket should be and the
// command that starts the service, in sentences, without the host name that stands for the socket.
TEST(ServiceReachabilityTest, AServiceOnALocalSocketThatIsDownIsToldWithItsSocketAndCommand) {
    ZD_REQUIRE_SERVICE(std::getenv("XDG_RUNTIME_DIR"), "a runtime folder (XDG_RUNTIME_DIR)");
    const std::string name = "zd-reachability-" + std::to_string(::getpid()) + ".sock";
    const std::filesystem::path socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / name;
    LocalSockets::configure({{"zd-standin.invalid", name, "zd-standin --verbose"}});
    auto transport = HTTPTransport::makeDefault("test.reachability");
    auto tell = [&] { return ServiceReachability::check(*makeConfig("http://zd-standin.invalid", {}), *transport); };
    const auto missing = tell();

    // A socket nobody listens on any more.
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket;
    ::close(left);
    const auto leftBehind = tell();
    std::filesystem::remove(socket);
    LocalSockets::configure({});

    for (const auto* result : {&missing, &leftBehind}) {
        ASSERT_FALSE(*result);
        const auto* error = result->error().as<ServiceUnreachableError>();
        ASSERT_TRUE(error) << result->error().plainDescription();
        EXPECT_EQ(error->address, "http://zd-standin.invalid");
        EXPECT_EQ(error->userMessage(), "Zantiq Dictation cannot reach its service. The service is not running at " +
                                            socket.string() + ". Start it with this command:\nzd-standin --verbose\nThen try again.");
    }
}

}  // namespace
}  // namespace zd::test
