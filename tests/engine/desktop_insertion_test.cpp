// Context capture and insertion against a Qt text field in another process, through the real
// desktop backends (AT-SPI, X11, XTEST, the Qt clipboard).

#include <gtest/gtest.h>

#include "engine/clipboard_context_service.h"
#include "engine/context_service.h"
#include "engine/text_service.h"
#include "platform/linux/qt_pasteboard.h"
#include "support/qt_desktop_fixture.h"
#include "support/services.h"
#include "support/text_target_process.h"

namespace zd {
namespace {

using test::TextTargetProcess;

class DesktopInsertionTest : public test::QtDesktopTest {
protected:
    void SetUp() override {
        QtDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        pasteboard = Pasteboard::general();
        userClipboard.setData(PasteboardType::string, "user clip");
        userClipboard.setData(PasteboardType::html, "<i>user clip</i>");
        pasteboard->writeItem(userClipboard);
    }

    // Lets the target read the clipboard from us and the restore run.
    void settle() { test::spinQt([] { return false; }, std::chrono::milliseconds(400)); }

    bool clipboardIsTheUsers() {
        PasteboardItem now = pasteboard->contents();
        return now.data(PasteboardType::string) && *now.data(PasteboardType::string) == "user clip" &&
               now.data(PasteboardType::html) && *now.data(PasteboardType::html) == "<i>user clip</i>";
    }

    TextService textService() {
        auto context = std::make_shared<ContextService>();
        return TextService(context, pasteboard, RichText::shared(), KeyPoster::shared(), Workspace::shared(),
                           std::make_shared<ConfigManager>());
    }

    std::shared_ptr<Pasteboard> pasteboard;
    PasteboardItem userClipboard;
};

TEST_F(DesktopInsertionTest, PastesPlainTextIntoALineEditAndGivesTheClipboardBack) {
    TextTargetProcess target({"--widget", "line", "--text", "Hello ", "--caret", "6"});
    ASSERT_TRUE(target.waitUntilReady());
    TextService service = textService();
    service.insertText("world 😀.");
    settle();
    EXPECT_EQ(target.finish(), "Hello world 😀.");
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(DesktopInsertionTest, PastesMarkdownIntoATextEditAsRichText) {
    TextTargetProcess target({"--widget", "text", "--text", "Note: ", "--caret", "6"});
    ASSERT_TRUE(target.waitUntilReady());
    TextService service = textService();
    service.insertText("Use **bold** here");
    settle();
    // The text edit took the HTML form: the asterisks are gone. (Qt's own HTML import turns the line
    // break before the page's closing tags into a space.)
    std::string text = target.finish();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, "Note: Use bold here");
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(DesktopInsertionTest, CopiesTheSelectionOfAnotherApplication) {
    TextTargetProcess target({"--widget", "line", "--text", "Hello world", "--select", "6:11"});
    ASSERT_TRUE(target.waitUntilReady());
    ClipboardContextService service;
    EXPECT_EQ(service.selectedTextViaCopy(), "world");
    settle();
    EXPECT_TRUE(clipboardIsTheUsers());

    // Nothing selected: nothing copied, and the clipboard is left as it was. The first window goes
    // first, or the chord may still reach it while the new one takes the focus.
    target.finish();
    TextTargetProcess plain({"--widget", "line", "--text", "Hello", "--caret", "2"});
    ASSERT_TRUE(plain.waitUntilReady());
    const long count = pasteboard->changeCount();
    EXPECT_EQ(service.selectedTextViaCopy(), std::nullopt);
    EXPECT_EQ(pasteboard->changeCount(), count);
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(DesktopInsertionTest, GathersTheCursorContextOverAtspi) {
    ZD_REQUIRE_SERVICE(test::hasAtspi(), "the AT-SPI bus");
    TextTargetProcess target({"--widget", "line", "--text", "Hi 😀 there", "--caret", "5", "--title", "Compose"});
    ASSERT_TRUE(target.waitUntilReady());
    ContextService service;
    TextContext context;
    // The field shows up on the accessibility bus shortly after the window.
    test::spinQt([&] {
        context = service.gatherContext();
        return context.textBeforeCursor.has_value();
    }, std::chrono::seconds(10));
    EXPECT_EQ(context.textBeforeCursor, "Hi 😀");
    EXPECT_EQ(context.textAfterCursor, " there");
    EXPECT_EQ(context.selectedText, "");
    EXPECT_EQ(context.documentTitle, "Compose");
    EXPECT_TRUE(context.appName.has_value());
    EXPECT_EQ(context.additionalMetadata["FocusedElementRole"], "AXTextField");
}

}  // namespace
}  // namespace zd
