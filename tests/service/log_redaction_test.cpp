/*
 * Tests LogRedaction's rules for what counts as a secret name and how secret values are replaced,
 * in JSON, in text that is not JSON, and in deeply nested trees. Matching ignores case and
 * separators but needs the whole name, and redaction swaps only the value, leaving the surrounding
 * text byte for byte. The cases are table-driven and report the failing key, name or depth.
 */
#include "service/log_redaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zd::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LogRedactionTest, SecretNamesMatchWhateverTheirCaseAndSeparators) {
    // Each name is checked on its own and inside a body where it appears at the top level and in
    // an object within an array, so redaction must reach nested objects.
    for (const char* key : {"refresh_token", "refreshToken", "RefreshToken", "refresh-token", "REFRESH_TOKEN",
                            "Api_Token", "apiToken", "api.token", "id_token", "IdToken", "access-token", "Code",
                            "code_verifier", "codeVerifier"}) {
        EXPECT_TRUE(LogRedaction::isSecretKey(key)) << key;
        const std::string json = std::string(R"({")") + key + R"(":"s3cr3t","n":[{")" + key + R"(":"s3cr3t"}]})";
        EXPECT_THAT(LogRedaction::bodyText(json), Not(HasSubstr("s3cr3t"))) << key;
    }
    // Lookalikes, fragments, a bare "token", the empty name and "_" are not secret.
    for (const char* key : {"status_code", "codes", "api_token_expires_in", "token", "app_uuid", "", "_"}) {
        EXPECT_FALSE(LogRedaction::isSecretKey(key)) << key;
    }
    // A body with no secret keys comes back unchanged, numbers included.
    EXPECT_EQ(LogRedaction::bodyText(R"({"apiTokenExpiresIn":60,"status_code":200})"),
              R"({"apiTokenExpiresIn":60,"status_code":200})");
}

// Text that is not JSON still has its secret values replaced, and only those.
TEST(LogRedactionTest, TextThatIsNotJSONIsRedactedToo) {
    struct Case {
        const char* name;
        std::string body;
        std::string logged;
    };
    // Each case pairs an input with the exact expected log line; a value that is cut short still
    // gets a closing quote after the marker, and a name with nothing after its "=" stays as it is.
    const Case cases[] = {
        {"a token answer with a trailing comma",
         R"({"api_token":"tokA","api_token_expires_in":3600,"refresh_token":"tokR",})",
         R"({"api_token":"<redacted>","api_token_expires_in":3600,"refresh_token":"<redacted>",})"},
        {"cut short inside a token", R"({"refreshToken": "tokR)", R"({"refreshToken": "<redacted>")"},
        {"escaped quotes inside a value", R"({"id_token":"a\"tokI\"b" oops)", R"({"id_token":"<redacted>" oops)"},
        {"a form body", "code=tokC&state=xyz&code_verifier=tokV", "code=<redacted>&state=xyz&code_verifier=<redacted>"},
        {"plain lines", "Refresh-Token: tokR\napi token tokX", "Refresh-Token: <redacted>\napi token tokX"},
        {"single quotes and nulls", "{'access_token': 'tokA', 'id_token': null", "{'access_token': '<redacted>', 'id_token': null"},
        {"names that only look alike", "status_code=500, codes=[1], mycode=3", "status_code=500, codes=[1], mycode=3"},
        {"a name at the very end", "refresh_token=", "refresh_token="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogRedaction::bodyText(c.body), c.logged) << c.name;
    }
}

// Trees are walked only up to a bounded depth; deeper text is redacted in one flat pass.
TEST(LogRedactionTest, DeepNestingIsRedactedWithoutRecursion) {
    // nested(depth) wraps one secret object in depth levels of arrays.
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + R"({"api_token":"tokDeep"})" + std::string(depth, ']');
    };
    // One level under maxJSONDepth is still walked as a tree, and every bracket comes back.
    const std::string shallow = nested(LogRedaction::maxJSONDepth - 1);
    EXPECT_EQ(LogRedaction::bodyText(shallow), std::string(LogRedaction::maxJSONDepth - 1, '[') +
                                                   R"({"api_token":"<redacted>"})" +
                                                   std::string(LogRedaction::maxJSONDepth - 1, ']'));
    for (std::size_t depth : {std::size_t{LogRedaction::maxJSONDepth}, std::size_t{100000}}) {
        const std::string logged = LogRedaction::bodyText(nested(depth));
        // The length check shows that only the value changed: the original length minus 7 for
        // "tokDeep" plus 10 for "<redacted>".
        EXPECT_EQ(logged.size(), nested(depth).size() - std::string("tokDeep").size() + std::string("<redacted>").size());
        EXPECT_THAT(logged, Not(HasSubstr("tokDeep"))) << depth;
    }
    // Brackets inside strings do not count as nesting.
    const std::string brackets = R"({"note":")" + std::string(1000, '[') + R"(","code":"tokC"})";
    EXPECT_THAT(LogRedaction::bodyText(brackets), HasSubstr(R"("code":"<redacted>")"));
}

}  // namespace
}  // namespace zd::test
