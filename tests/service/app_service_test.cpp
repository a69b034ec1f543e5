/*
 * Tests how AppService::handleAppStart turns a start-up token refresh into an AppStartResult and
 * log lines, with a FakeAuthService supplying the refresh outcome. A table test checks each
 * failure kind: whether it counts as success or logout, that the error passes through, and which
 * log line follows. Two further tests cover the case with no refresh token, which answers at once
 * without a fetch, and a refresh answered after the service is gone.
 */
#include <gtest/gtest.h>

#include "service/api_error.h"
#include "service/app_service.h"
#include "service/auth_error.h"
#include "service/service_fixture.h"
#include "support/fake_auth_service.h"

namespace zd::test {
namespace {

// Plain copy of the AppStartResult fields, passed through Await from the thread that answers to
// the test thread.
struct Outcome {
    bool isSuccess;
    bool shouldLogout;
    std::optional<Error> error;
};

TEST(AppServiceTest, ClassifiesTheStartUpRefresh) {
    struct Case {
        const char* name;
        std::optional<Error> failure;
        bool isSuccess;
        bool shouldLogout;
        std::string line;
    };
    // Only unauthorized and noRefreshToken give isSuccess false with shouldLogout true; every
    // other failure still counts as a successful start. The expected error is always the injected
    // failure, or none for success.
    const std::vector<Case> cases = {
        {"success", std::nullopt, true, false, ""},
        {"offline", Error(AuthError::networkConnectivity()), true, false, "Recoverable error during token refresh: "},
        {"timeout", Error(AuthError::networkTimeout()), true, false, "Recoverable error during token refresh: "},
        {"transport", Error(AuthError::networkError(Error(NetworkError{NetworkError::couldntResolveHost, "no host"}))), true, false,
         "Recoverable error during token refresh: "},
        {"server", Error(AuthError::serverError()), true, false, "Recoverable error during token refresh: "},
        {"refused", Error(AuthError::unauthorized()), false, true,
         "Authentication error during app startup. User will be logged out. Error: "},
        {"no refresh token", Error(AuthError::noRefreshToken()), false, true,
         "Authentication error during app startup. User will be logged out. Error: "},
        {"cancelled", Error(AuthError::userCanceled()), true, false, "Non-critical error during token refresh: "},
        {"retrieval", Error(AuthError::retrievalFailed()), true, false, "Non-critical error during token refresh: "},
        {"other kind", Error(APIError::noData()), true, false, "Error during token refresh: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row runs in its own lambda so a failing ASSERT ends only that row and the loop
        // continues.
        [&] {
            TestLogger log;
            auto auth = std::make_shared<FakeAuthService>();
            // A row without a failure leaves the fake's default refreshResult, which the "success"
            // row expects to succeed.
            if (c.failure) auth->refreshResult = std::unexpected(*c.failure);
            auto service = AppService::make(auth, log.logger);
            Await<Outcome> done;
            auto callback = done.callback();
            service->handleAppStart([callback](AppStartResult r) { callback({r.isSuccess, r.shouldLogout, r.error}); });
            auto outcome = done.get();
            EXPECT_EQ(outcome.isSuccess, c.isSuccess);
            EXPECT_EQ(outcome.shouldLogout, c.shouldLogout);
            EXPECT_EQ(outcome.error, c.failure);
            auto lines = log.capture.messages();
            // The "Token refresh result" line is always written; a second, classifying line
            // follows only for failures, so the success row expects exactly one line.
            ASSERT_EQ(lines.size(), c.line.empty() ? 1u : 2u);
            // rfind(prefix, 0) == 0 is a starts-with check, so only the fixed prefix is compared,
            // not the error text after it.
            EXPECT_EQ(lines[0].rfind("Token refresh result: ", 0), 0u);
            if (!c.line.empty()) {
                EXPECT_EQ(lines[1].rfind(c.line, 0), 0u) << lines[1];
            }
        }();
    }
}

TEST(AppServiceTest, WithoutARefreshTokenThereIsNothingToCheck) {
    TestLogger log;
    auto auth = std::make_shared<FakeAuthService>();
    auth->refreshToken = false;
    std::optional<AppStartResult> result;
    AppService::make(auth, log.logger)->handleAppStart([&](AppStartResult r) { result = r; });
    ASSERT_TRUE(result);  // answered on the calling thread
    EXPECT_TRUE(result->isSuccess);
    EXPECT_FALSE(result->shouldLogout);
    EXPECT_FALSE(result->error);
    // A fetch count of zero shows no refresh was attempted at all.
    EXPECT_EQ(auth->fetches, 0);
    EXPECT_TRUE(log.capture.messages().empty());
}

TEST(AppServiceTest, AServiceGoneBeforeTheAnswerReportsItself) {
    TestLogger log;
    auto auth = std::make_shared<FakeAuthService>();
    auth->holdRefresh = true;  // the test answers the refresh itself
    std::optional<AppStartResult> result;
    // The shared_ptr from make is a temporary destroyed at the end of this statement, so the held
    // callback is the only thing left; the expected "Service deallocated" error shows it did not
    // keep the service alive.
    AppService::make(auth, log.logger)->handleAppStart([&](AppStartResult r) { result = r; });
    ASSERT_TRUE(auth->held);
    auth->held({});  // the service was released before the refresh answered
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->isSuccess);
    EXPECT_FALSE(result->shouldLogout);
    EXPECT_EQ(result->error->userMessage(), "Service deallocated");
    // This path reports through the result only and writes no log lines.
    EXPECT_TRUE(log.capture.messages().empty());
}

}  // namespace
}  // namespace zd::test
