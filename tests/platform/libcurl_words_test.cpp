#include <curl/curl.h>
#include <gtest/gtest.h>

#include "runtime/network_error.h"

namespace zd {
namespace {

// The words a network failure's log text quotes are libcurl's own, for every code it names.
TEST(LibcurlWords, AreTheLibrarysOwn) {
    int named = 0;
    for (int code = 1; code < CURL_LAST; ++code) {
        const NetworkError error{static_cast<NetworkError::Code>(code), ""};
        if (error.words().empty()) continue;
        ++named;
        EXPECT_EQ(error.words(), curl_easy_strerror(static_cast<CURLcode>(code))) << "code " << code;
    }
    EXPECT_GT(named, 0);
}

}  // namespace
}  // namespace zd
