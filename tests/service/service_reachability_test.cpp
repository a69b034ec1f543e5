// Where the service is and whether anything answers there: the hosts reached without a default
// route (no network check for them), and the look at the address before a sign-in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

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
    EXPECT_NE(result.error().userMessage().find("zd-standin"), std::string::npos);
    EXPECT_TRUE(ServiceReachability::meansUnreachable(result.error()));
}

// The stand-in on the user's own socket: nothing listens there, and the message says where the
// socket should be and the command that starts the service.
TEST(ServiceReachabilityTest, AServiceOnALocalSocketThatIsDownIsToldWithItsSocketAndCommand) {
    ZD_REQUIRE_SERVICE(std::getenv("XDG_RUNTIME_DIR"), "a runtime folder (XDG_RUNTIME_DIR)");
    const std::string socket = "zd-reachability-" + std::to_string(::getpid()) + ".sock";
    LocalSockets::configure({{"zd-standin.invalid", socket, "zd-standin"}});
    auto transport = HTTPTransport::makeDefault("test.reachability");
    const auto result = ServiceReachability::check(*makeConfig("http://zd-standin.invalid", {}), *transport);
    LocalSockets::configure({});
    ASSERT_FALSE(result);
    const auto* error = result.error().as<ServiceUnreachableError>();
    ASSERT_TRUE(error) << result.error().plainDescription();
    EXPECT_EQ(error->address, "http://zd-standin.invalid");
    const std::string text = error->userMessage();
    EXPECT_NE(text.find(socket), std::string::npos) << text;
    EXPECT_NE(text.find("Start it with: zd-standin"), std::string::npos) << text;
}

}  // namespace
}  // namespace zd::test
