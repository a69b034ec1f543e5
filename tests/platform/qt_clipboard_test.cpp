#include "platform/linux/qt/qt_clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>

#include <cstdio>
#include <future>

#include "support/qt_desktop_fixture.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

// Runs a shell command on a worker thread while the Qt loop keeps turning, so that a command reading
// our own clipboard gets its answer. Returns the command's output.
std::string run(const std::string& command) {
    auto result = std::async(std::launch::async, [command] { return test::runCommand(command).output; });
    test::waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(10), test::turnQtLoop);
    return result.get();
}

class QtClipboardTest : public test::QtDesktopTest {
protected:
    void SetUp() override {
        QtDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ZD_REQUIRE_SERVICE(std::system("command -v xclip >/dev/null") == 0, "xclip");
        board = std::make_shared<QtClipboard>();
        // Qt claims the clipboard with the time of the last X event it handled, and the server
        // ignores a claim older than the clipboard's last change: a test before this one in the
        // same process may have changed it through a connection of its own, and the notices of
        // that change wait in Qt's queue until handled.
        QCoreApplication::processEvents();
    }
    // The clipboard goes back to no owner: a test after this one in the same process may own it
    // through a connection of its own.
    void TearDown() override {
        if (board) board->clear();
        QtDesktopTest::TearDown();
    }
    std::shared_ptr<QtClipboard> board;
};

TEST_F(QtClipboardTest, OtherProgramsReadEveryTypeWeWrite) {
    ClipboardItem item;
    item.setData(ClipboardType::string, "plain 😀");
    item.setData(ClipboardType::html, "<b>bold</b>");
    item.setData(ClipboardType::rtf, "{\\rtf1 bold}");
    item.setData(ClipboardType::markdown, "**bold**");
    ASSERT_TRUE(board->writeItem(item)) << "Qt did not take the clipboard";

    EXPECT_EQ(board->string(), "plain 😀");
    const long reads = board->readCount();
    EXPECT_EQ(run("xclip -selection clipboard -o -t UTF8_STRING"), "plain 😀");
    EXPECT_GT(board->readCount(), reads) << "another program's read is counted";
    EXPECT_EQ(run("xclip -selection clipboard -o -t text/html"), "<b>bold</b>");
    EXPECT_EQ(run("xclip -selection clipboard -o -t text/rtf"), "{\\rtf1 bold}");
    EXPECT_EQ(run("xclip -selection clipboard -o -t application/rtf"), "{\\rtf1 bold}");
    EXPECT_EQ(run("xclip -selection clipboard -o -t text/markdown"), "**bold**");
}

TEST_F(QtClipboardTest, CountsAnotherProgramsCopyAndReadsIt) {
    const long before = board->generation();
    run("printf 'copied elsewhere' | xclip -selection clipboard -i >/dev/null 2>&1");
    ASSERT_TRUE(test::waitUntil([&] { return board->generation() != before; }, std::chrono::seconds(5), test::turnQtLoop)) << "no change signal";
    // xclip takes the clipboard a moment after the command returned, and the change seen first
    // may be an earlier one's.
    test::waitUntil([&] { return board->string() == "copied elsewhere"; }, std::chrono::seconds(30), test::turnQtLoop);
    EXPECT_EQ(board->string(), "copied elsewhere");
}

TEST_F(QtClipboardTest, AnImageOnTheClipboardSurvivesASnapshotAndRestore) {
    // A 1x1 PNG copied by another program: no text at all.
    const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
        "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0"
        "\xf0\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        67);
    const test::TempDir dir;
    const std::string image = (dir / "image.png").string();
    FILE* file = std::fopen(image.c_str(), "wb");
    ASSERT_TRUE(file);
    std::fwrite(png.data(), 1, png.size(), file);
    std::fclose(file);
    const long before = board->generation();
    run("xclip -selection clipboard -i -t image/png '" + image + "' >/dev/null 2>&1");
    ASSERT_TRUE(test::waitUntil([&] { return board->generation() != before; }, std::chrono::seconds(5), test::turnQtLoop));
    test::waitUntil([&] { return board->contents().data("image/png") != nullptr; }, std::chrono::seconds(30), test::turnQtLoop);
    EXPECT_EQ(board->string(), std::nullopt);

    ClipboardItem snapshot = board->contents();
    ASSERT_NE(snapshot.data("image/png"), nullptr);
    EXPECT_EQ(*snapshot.data("image/png"), png);

    ClipboardItem text;
    text.setData(ClipboardType::string, "temporary");
    board->clear();
    board->writeItem(text);
    board->clear();
    board->writeItem(snapshot);
    EXPECT_EQ(run("xclip -selection clipboard -o -t image/png"), png);
}

}  // namespace
}  // namespace zd
