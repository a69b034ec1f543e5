// The selection owner of our own against a real X display (Xvfb in CI): other programs (xclip, a
// Qt text field) read what it offers, and it reads theirs.
#include "platform/linux/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "support/session_backends.h"
#include "support/desktop_input.h"
#include "support/services.h"
#include "support/text_target_process.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::waitUntil;

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZD_REQUIRE_SERVICE(test::hasDisplay(), "X display");
        ZD_REQUIRE_SERVICE(std::system("command -v xclip >/dev/null") == 0, "xclip");
        board = std::make_shared<X11Clipboard>(X11Clipboard::Readers::toldApart, test::backendLog());
        ASSERT_TRUE(board->connected());
    }
    void TearDown() override {
        if (board) board->clear();
    }
    static std::string xclip(const std::string& arguments) { return run("xclip " + arguments + " 2>/dev/null"); }
    // Offers `text` on `clipboard`, lets another program read it once (a clipboard manager's copy,
    // or the compositor's), then announces the paste: no read counts yet.
    static void offerReadOnceThenMark(X11Clipboard& clipboard, const std::string& text) {
        ClipboardItem item;
        item.setData(ClipboardType::string, text);
        ASSERT_TRUE(clipboard.writeItem(item));
        EXPECT_EQ(xclip("-selection clipboard -o"), text);
        clipboard.expectReadsByFocusedProgram();
        EXPECT_EQ(clipboard.readCount(), 0);
    }

    std::shared_ptr<X11Clipboard> board;
};

TEST_F(X11ClipboardTest, OtherProgramsReadEveryFormAndLargeContentInSteps) {
    ClipboardItem item;
    item.setData(ClipboardType::string, "plain é 😀");
    item.setData(ClipboardType::html, "<b>bold</b>");
    item.setData(ClipboardType::rtf, "{\\rtf1 bold}");
    item.setData(ClipboardType::markdown, "**bold**");
    item.setData("image/png", std::string("\x89PNG\0\x01", 6));
    const ClipboardWrite written = board->writeItem(item);
    EXPECT_TRUE(written.held);
    EXPECT_EQ(written.attempts, 1);
    EXPECT_FALSE(board->heldByAnotherProgram());
    EXPECT_EQ(board->string(), "plain é 😀");

    const std::string targets = "\n" + xclip("-selection clipboard -o -t TARGETS") + "\n";
    for (const char* target : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "TEXT", "text/plain;charset=utf-8",
                               "text/html", "text/rtf", "application/rtf", "text/markdown", "image/png"})
        EXPECT_NE(targets.find("\n" + std::string(target) + "\n"), std::string::npos) << target << " in" << targets;
    // STRING is Latin-1: not offered for text that has characters outside it.
    EXPECT_EQ(targets.find("\nSTRING\n"), std::string::npos);
    EXPECT_EQ(xclip("-selection clipboard -o -t UTF8_STRING"), "plain é 😀");
    EXPECT_EQ(xclip("-selection clipboard -o -t text/html"), "<b>bold</b>");
    EXPECT_EQ(xclip("-selection clipboard -o -t application/rtf"), "{\\rtf1 bold}");
    EXPECT_EQ(xclip("-selection clipboard -o -t text/markdown"), "**bold**");
    EXPECT_EQ(run("xclip -selection clipboard -o -t image/png | od -An -tx1 | tr -d ' \\n'"), "89504e470001");

    ClipboardItem latin;
    latin.setData(ClipboardType::string, "caf\xc3\xa9");
    ASSERT_TRUE(board->writeItem(latin));
    EXPECT_EQ(run("xclip -selection clipboard -o -t STRING | od -An -tx1 | tr -d ' \\n'"), "636166e9");

    // Larger than one request: sent in INCR steps, every byte in order.
    std::string large;
    for (int i = 0; large.size() < 3'000'000; ++i) large += std::to_string(i) + ",";
    ClipboardItem big;
    big.setData(ClipboardType::string, large);
    ASSERT_TRUE(board->writeItem(big));
    const std::string received = xclip("-selection clipboard -o");
    EXPECT_EQ(received.size(), large.size());
    EXPECT_TRUE(received == large);

    // Given up, the clipboard has no owner; the primary selection is a selection of its own.
    board->clear();
    EXPECT_EQ(xclip("-selection clipboard -o"), "");
    EXPECT_EQ(board->string(), std::nullopt);
    ASSERT_TRUE(board->setSelectionString("selected"));
    EXPECT_EQ(xclip("-selection primary -o"), "selected");
    EXPECT_EQ(board->selectionString(), "selected");
    (void)board->setSelectionString(std::nullopt);
    EXPECT_EQ(xclip("-selection primary -o"), "");
}

// Another program's copy: counted as a change, read in every form it offers (in steps when large),
// and taken over by a write with the server's current time however late this process writes.
TEST_F(X11ClipboardTest, AnotherProgramsCopyIsSeenReadAndTakenOver) {
    const long count = board->generation();
    run("printf 'from xclip' | xclip -selection clipboard -i -t text/html >/dev/null 2>&1");
    ASSERT_TRUE(waitUntil([&] { return board->generation() > count; }, 30s));
    EXPECT_TRUE(board->heldByAnotherProgram());
    const ClipboardItem foreign = board->contents();
    ASSERT_NE(foreign.data("text/html"), nullptr) << "read in the form it offers";
    EXPECT_EQ(*foreign.data("text/html"), "from xclip");

    std::string large(2'500'000, 'x');
    large += "end";
    run("head -c 2500000 /dev/zero | tr '\\0' x | { cat; printf end; } | xclip -selection clipboard -i >/dev/null 2>&1");
    ASSERT_TRUE(waitUntil([&] { return board->string() == large; }, 10s)) << "read in steps";

    ClipboardItem mine;
    mine.setData(ClipboardType::string, "mine");
    ASSERT_TRUE(board->writeItem(mine));
    EXPECT_FALSE(board->heldByAnotherProgram());
    EXPECT_EQ(xclip("-selection clipboard -o"), "mine");
}

// Only the reads of the program that was focused when the paste was announced count: a read by any
// other program (a clipboard manager's copy) does not, and the focused one's paste does.
TEST_F(X11ClipboardTest, ReadsOfTheFocusedProgramCountAndOthersDoNot) {
    test::TextTargetProcess target({"--widget", "line"});
    ASSERT_TRUE(target.waitUntilReady());
    ASSERT_NO_FATAL_FAILURE(offerReadOnceThenMark(*board, "dictated"));
    EXPECT_EQ(xclip("-selection clipboard -o"), "dictated");  // a manager's copy after the mark
    EXPECT_EQ(board->readCount(), 0);
    EXPECT_TRUE(board->expectedReaderPresent());

    ASSERT_TRUE(test::sessionBackends().keyPoster->postKeyStroke(KeyMap::keyCodeV, KeyMap::controlFlag));
    EXPECT_TRUE(waitUntil([&] { return board->readCount() > 0; }, 30s));
    EXPECT_EQ(board->readCount(Selection::primary), 0);
    EXPECT_TRUE(target.waitForText("dictated"));
    target.finish();
    EXPECT_TRUE(waitUntil([&] { return !board->expectedReaderPresent(); }, 30s)) << "its window is gone";
}

// On a compositor's Xwayland every Wayland program reads through the compositor's one X client:
// there the reader cannot be told, and each read after the paste was announced counts, whoever
// read before it.
TEST_F(X11ClipboardTest, RelayedReadsAllCountAfterTheMark) {
    auto relayed = std::make_shared<X11Clipboard>(X11Clipboard::Readers::relayed, test::backendLog());
    ASSERT_TRUE(relayed->connected());
    EXPECT_TRUE(relayed->usableFromAnyThread());
    EXPECT_FALSE(relayed->readsTellTheReader());
    ASSERT_NO_FATAL_FAILURE(offerReadOnceThenMark(*relayed, "relayed"));
    EXPECT_EQ(xclip("-selection clipboard -o"), "relayed");  // the same client, for the paste
    EXPECT_TRUE(waitUntil([&] { return relayed->readCount() == 1; }, 30s)) << relayed->readCount();
    EXPECT_TRUE(relayed->expectedReaderPresent());
    relayed->clear();
}

}  // namespace
}  // namespace zd
