// Base64 as RFC 4648 writes it, and only that: what comes from outside (a feed's signature, a
// stored value) is refused in any other spelling.
#include <gtest/gtest.h>

#include "platform/base64.h"

namespace zd {
namespace {

TEST(Base64Test, WritesTheStandardAndTheUrlAlphabets) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [data, text] : cases) {
        EXPECT_EQ(Base64::encode(data), text);
        const auto decoded = Base64::decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), data);
    }
    const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0xff};
    EXPECT_EQ(Base64::encode(bytes), "+/+//w==");
    EXPECT_EQ(Base64::encodeUrl(bytes), "-_-__w");
}

TEST(Base64Test, ReadsNoOtherSpelling) {
    for (const char* text : {"Zm8", "Zm8==", "Zg=", "Z===", "====", "Zm=8", "Zg=a", "Zm9=", "Zh==", " Zm8=", "Zm8=\n",
                             "Zm 8=", "-_-__w==", "Zm8=Zm8="})
        EXPECT_FALSE(Base64::decode(text)) << text;
}

}  // namespace
}  // namespace zd
