/*
 * Tests the user-facing text, status codes and equality of APIError and AuthError, and which
 * validation bodies decode. A parameterized suite checks each APIError kind's message and status,
 * naming rows through rowName and printing parameters through PrintTo.
 */
#include <gtest/gtest.h>

#include "service/api_error.h"
#include "service/auth_error.h"
#include "service/service_fixture.h"
#include "support/row_name.h"

namespace zd::test {
namespace {

// Calls value() on the decode result, so each body passed here is expected to decode.
APIError validation(const char* body) {
    return APIError::validationError(JSONCoding::decode<ValidationErrors>(body).value());
}

struct ErrorCase {
    const char* name;
    APIError error;
    std::string description;
    std::optional<int> status;
};

// gtest calls PrintTo to show a parameter in failure output; printing the plain description keeps
// it readable.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.error.plainDescription(); }

class APIErrorTextTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(APIErrorTextTest, DescriptionAndStatusCode) {
    EXPECT_EQ(GetParam().error.userMessage(), GetParam().description);
    EXPECT_EQ(GetParam().error.statusCode(), GetParam().status);
}

// The rows show the order: a validation error shows a field message when one exists, then its
// "message", and otherwise "Validation failed". Every validation error reports 422, and the
// network and no-data errors carry no status.
INSTANTIATE_TEST_SUITE_P(
    Errors, APIErrorTextTest,
    ::testing::Values(
        ErrorCase{"http error without a message", APIError::httpError(404, std::nullopt), "HTTP error occurred", 404},
        ErrorCase{"http error with a message", APIError::httpError(500, "x"), "x", 500},
        ErrorCase{"validation with field errors",
                  validation(R"({"errors":{"email":["taken"],"name":["short"]},"message":"Invalid"})"), "taken", 422},
        ErrorCase{"validation with an empty field", validation(R"({"errors":{"email":[]},"message":"Invalid"})"),
                  "Invalid", 422},
        ErrorCase{"validation with nothing", validation(R"({"errors":{}})"), "Validation failed", 422},
        ErrorCase{"encoding failed", APIError::encodingFailed(), "Failed to encode data for API request", 400},
        ErrorCase{"no network", APIError::noNetworkConnection(),
                  "No network connection available. Please check your internet connection and try again.",
                  std::nullopt},
        ErrorCase{"no data", APIError::noData(), "An error occurred", std::nullopt}),
    [](const auto& info) { return rowName(info.param.name); });

// Errors are equal when their contents are equal; an absent message differs from a present one.
TEST(ServiceErrorsTest, APIErrorsCompareByContent) {
    EXPECT_EQ(APIError::httpError(500, "x"), APIError::httpError(500, "x"));
    EXPECT_NE(APIError::httpError(500, "x"), APIError::httpError(500, std::nullopt));
    // Dictionaries compare by content, not by the order the service wrote them.
    EXPECT_EQ(validation(R"({"errors":{"a":["1"],"b":["2"]}})"), validation(R"({"errors":{"b":["2"],"a":["1"]}})"));
}

TEST(ServiceErrorsTest, ValidationBodiesMustCarryErrors) {
    // Each body either lacks an "errors" dictionary of string arrays, has a non-string message, or
    // is not JSON, so none may decode.
    for (const char* body : {R"({"message":"Invalid"})", R"({"errors":["x"]})", R"({"errors":{"a":[1]}})",
                             R"({"errors":{},"message":3})", "<html></html>", ""}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(JSONCoding::decode<ValidationErrors>(body));
    }
    // A message left unset is omitted from the written JSON, not written as null.
    auto written = ValidationErrors({{"a", {"1"}}}, std::nullopt).toJSON();
    EXPECT_FALSE(written.contains("message"));
}

TEST(ServiceErrorsTest, AuthErrorTexts) {
    EXPECT_EQ(AuthError::serverError().userMessage(), "Server error occurred. Please try again later");
    EXPECT_EQ(AuthError::userCanceled().userMessage(), "Sign in canceled by user");
    EXPECT_EQ(AuthError::decodingFailed(Error(AuthError::unknown("Failed to decrypt date"))).userMessage(),
              "Failed to decode response: Failed to decrypt date");
    EXPECT_EQ(AuthError::unknown("a"), AuthError::unknown("a"));
    EXPECT_NE(AuthError::unknown("a"), AuthError::unknown("b"));
    // An AuthError and an APIError never compare equal, even where both stand for an unauthorized
    // answer.
    EXPECT_NE(Error(AuthError::unauthorized()), Error(APIError::httpError(401, std::nullopt)));
}

}  // namespace
}  // namespace zd::test
