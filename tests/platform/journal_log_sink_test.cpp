#include <gtest/gtest.h>

#include "platform/linux/system/journal_log_sink.h"

namespace zd {
namespace {

TEST(JournalLogSinkTest, WithoutAJournalEachEntryIsOneStderrLine) {
    JournalLogSink sink(false);
    testing::internal::CaptureStderr();
    sink.write({"com.example.app", "Network", LogType::error, "request failed: 100% %s"});
    sink.write({"com.example.app", "UI", LogType::info, "shown"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "com.example.app [Network] error: request failed: 100% %s\n"
              "com.example.app [UI] info: shown\n");
}

}  // namespace
}  // namespace zd
