// Context capture and insertion against a Qt text field in another process, through the real
// desktop backends (AT-SPI, X11, XTEST, the clipboard's selection owner).

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "engine/clipboard_context_service.h"
#include "engine/context_service.h"
#include "engine/text_service.h"
#include "support/session_backends.h"
#include "support/background_process.h"
#include "support/desktop_input.h"
#include "support/log_capture.h"
#include "support/qt_desktop_fixture.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/text_target_process.h"
#include "foundation/logger.h"
#include "platform/accessible.h"
#include "platform/clipboard.h"
#include "platform/key_poster.h"
#include "platform/workspace.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using test::TextTargetProcess;

class DesktopInsertionTest : public test::QtDesktopTest {
protected:
    void SetUp() override {
        QtDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clipboard = test::sessionBackends().clipboard;
        userClipboard.setData(ClipboardType::string, "user clip");
        userClipboard.setData(ClipboardType::html, "<i>user clip</i>");
        clipboard->writeItem(userClipboard);
    }

    // Lets the target read the clipboard from us and the restore run.
    void settle() { test::waitUntil([&] { return clipboardIsTheUsers(); }, 10s, test::turnQtLoop); }

    bool clipboardIsTheUsers() {
        ClipboardItem now = clipboard->contents();
        return now.data(ClipboardType::string) && *now.data(ClipboardType::string) == "user clip" &&
               now.data(ClipboardType::html) && *now.data(ClipboardType::html) == "<i>user clip</i>";
    }

    TextService textService() {
        auto context = std::make_shared<ContextService>(test::sessionBackends().accessibility, test::sessionBackends().clipboard, test::sessionBackends().keyPoster,
                                            test::sessionBackends().workspace, Logger::shared());
        return TextService(context, clipboard, RichText::make(), test::sessionBackends().keyPoster, test::sessionBackends().workspace,
                           std::make_shared<ConfigManager>(), Logger::shared());
    }

    // A clipboard manager has set itself up once it reads what is copied: a copy by xclip, which
    // tells each request it serves. A copy made while the manager still starts may never be read,
    // so each try copies anew.
    static bool managerReadsNewCopies(const test::BackgroundProcess& manager) {
        test::TempDir dir;
        const auto told = dir.path() / "xclip.out";
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (int copy = 0; manager.running() && std::chrono::steady_clock::now() < deadline; ++copy) {
            test::BackgroundProcess probe({"sh", "-c", "printf 'probe " + std::to_string(copy) +
                                                           "' | exec xclip -verbose -selection clipboard -i >'" +
                                                           told.string() + "' 2>&1"});
            const bool read = test::waitUntil([&] {
                std::ifstream in(told);
                std::stringstream text;
                text << in.rdbuf();
                return text.str().find("selection request number 2") != std::string::npos;
            }, 5s, test::turnQtLoop);
            if (read) return true;
        }
        return false;
    }

    static std::string said(const test::LogCapture& log) {
        std::string text;
        for (const std::string& message : log.messages()) text += "  " + message + "\n";
        return text;
    }

    std::shared_ptr<Clipboard> clipboard;
    ClipboardItem userClipboard;
};

TEST_F(DesktopInsertionTest, PastesPlainTextIntoALineEditAndGivesTheClipboardBack) {
    TextTargetProcess target({"--widget", "line", "--text", "Hello ", "--caret", "6"});
    ASSERT_TRUE(target.waitUntilReady());
    TextService service = textService();
    std::optional<InsertionOutcome> outcome;
    service.insertText("world 😀.", [&](const InsertionOutcome& o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, 30s, test::turnQtLoop));
    settle();
    EXPECT_EQ(target.finish(), "Hello world 😀.");
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(DesktopInsertionTest, PastesMarkdownIntoATextEditAsRichText) {
    TextTargetProcess target({"--widget", "text", "--text", "Note: ", "--caret", "6"});
    ASSERT_TRUE(target.waitUntilReady());
    TextService service = textService();
    std::optional<InsertionOutcome> outcome;
    service.insertText("Use **bold** here ![a chart](chart.png)", [&](const InsertionOutcome& o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, 30s, test::turnQtLoop));
    settle();
    // The text edit took the HTML form: the asterisks are gone, the image is its description, and
    // nothing follows the last word.
    EXPECT_EQ(target.finish(), "Note: Use bold here a chart");
    EXPECT_TRUE(clipboardIsTheUsers());
}

TEST_F(DesktopInsertionTest, CopiesTheSelectionOfAnotherApplication) {
    TextTargetProcess target({"--widget", "line", "--text", "Hello world", "--select", "6:11"});
    ASSERT_TRUE(target.waitUntilReady());
    ClipboardContextService service(test::sessionBackends().clipboard, test::sessionBackends().keyPoster, test::sessionBackends().workspace, Logger::shared());
    EXPECT_EQ(test::offMainThread([&] { return service.selectedTextViaCopy(); }), "world");
    settle();
    EXPECT_TRUE(clipboardIsTheUsers());

    // Nothing selected: nothing copied, and the clipboard is left as it was. The first window goes
    // first, or the chord may still reach it while the new one takes the focus.
    target.finish();
    TextTargetProcess plain({"--widget", "line", "--text", "Hello", "--caret", "2"});
    ASSERT_TRUE(plain.waitUntilReady());
    const long count = clipboard->generation();
    EXPECT_EQ(test::offMainThread([&] { return service.selectedTextViaCopy(); }), std::nullopt);
    EXPECT_EQ(clipboard->generation(), count);
    EXPECT_TRUE(clipboardIsTheUsers());
}

// A target too busy to answer the paste keys for a while (stopped here) still gets the dictated
// text when it comes back, and the user's clipboard returns only after that.
TEST_F(DesktopInsertionTest, ABusyTargetGetsTheDictatedTextAndTheClipboardComesBackAfterwards) {
    TextTargetProcess target({"--widget", "line"});
    ASSERT_TRUE(target.waitUntilReady());
    TextService service = textService();
    std::optional<InsertionOutcome> outcome;
    test::LogCapture log;
    ::kill(target.pid(), SIGSTOP);
    service.insertText("while busy", [&](const InsertionOutcome& o) { outcome = o; });
    test::runQtTimersDueWithin(2500);  // longer than the paste waits for the target
    EXPECT_EQ(clipboard->string(), "while busy") << "kept for the busy target";
    EXPECT_FALSE(outcome) << outcome->reason << "\nwhat the program said:\n" << said(log);
    ::kill(target.pid(), SIGCONT);
    EXPECT_TRUE(target.waitForText("while busy"));
    EXPECT_TRUE(test::waitUntil([&] { return clipboardIsTheUsers(); }, 10s, test::turnQtLoop));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::inserted) << outcome->reason << "\nwhat the program said:\n"
                                                               << said(log);
    target.finish();
}

// With nothing on the clipboard before the dictation, a paste key that the application takes up
// only after the restore (busy until then) pastes nothing, and the application lives on: a
// clipboard offering no type at all crashes Qt 6.4's text edits when they paste.
TEST_F(DesktopInsertionTest, ALatePasteAfterAnEmptyClipboardCameBackPastesNothing) {
    clipboard->clear();
    ASSERT_TRUE(test::waitUntil([&] { return clipboard->contents().empty(); }, 10s, test::turnQtLoop));
    TextTargetProcess target({"--widget", "text"});
    ASSERT_TRUE(target.waitUntilReady());
    TextService service = textService();
    std::optional<InsertionOutcome> outcome;
    service.insertText("said once", [&](const InsertionOutcome& o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, 30s, test::turnQtLoop));
    ASSERT_TRUE(target.waitForText("said once"));
    // The restore has run: the dictated text is off the clipboard.
    ASSERT_TRUE(test::waitUntil([&] { return clipboard->string() != "said once"; }, 10s, test::turnQtLoop));
    // The late paste key, then a letter: once the letter shows, the field has taken the key.
    test::run("xdotool key ctrl+v x");
    EXPECT_TRUE(target.waitForText("said oncex"));
    EXPECT_EQ(target.finish(), "said oncex");
}

// Twenty dictations in a row on a loaded machine, with no clipboard manager, with xfce4-clipman and
// with parcellite (each copies every new content and offers it again when its owner goes away):
// every one pastes the dictated text, and then the clipboard holds what the user copied before it.
TEST_F(DesktopInsertionTest, DictationsUnderLoadBesideClipboardManagersPasteAndRestoreEveryTime) {
    ZD_REQUIRE_SERVICE(!test::run("command -v stress").empty(), "stress");
    for (const std::string manager : {"", "xfce4-clipman", "parcellite"}) {
        SCOPED_TRACE(manager.empty() ? "no clipboard manager" : manager);
        std::optional<test::BackgroundProcess> managerProcess;
        if (!manager.empty()) {
            ZD_REQUIRE_SERVICE(!test::run("command -v " + manager).empty(), manager);
            managerProcess.emplace(std::vector<std::string>{manager});
            ASSERT_TRUE(managerReadsNewCopies(*managerProcess)) << manager << " never read a copy";
        }
        test::BackgroundProcess load({"stress", "-c", "8"});
        TextTargetProcess target({"--widget", "text"});
        ASSERT_TRUE(target.waitUntilReady());
        TextService service = textService();
        std::string expected;
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            // What the user copied in another program just before dictating.
            const std::string earlier = "earlier " + std::to_string(i);
            test::run("printf '" + earlier + "' | xclip -selection clipboard -i >/dev/null 2>&1");
            ASSERT_TRUE(test::waitUntil([&] { return clipboard->string() == earlier; }, 10s, test::turnQtLoop));
            const std::string dictated = "dictated " + std::to_string(i) + ". ";
            std::optional<InsertionOutcome> outcome;
            test::LogCapture log;
            service.insertText(dictated, [&](const InsertionOutcome& o) { outcome = o; });
            ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, 30s, test::turnQtLoop));
            EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::inserted) << outcome->reason;
            expected += dictated;
            EXPECT_TRUE(target.waitForText(expected)) << "dictation " << i;
            EXPECT_TRUE(test::waitUntil([&] { return clipboard->string() == earlier; }, 10s, test::turnQtLoop))
                << "the earlier clipboard is back; what the program said:\n" << said(log);
        }
        EXPECT_EQ(target.finish(), expected);
    }
}

TEST_F(DesktopInsertionTest, GathersTheCursorContextOverAtspi) {
    ZD_REQUIRE_SERVICE(test::hasAtspi(), "the AT-SPI bus");
    TextTargetProcess target({"--widget", "line", "--text", "Hi 😀 there", "--caret", "5", "--title", "Compose"});
    ASSERT_TRUE(target.waitUntilReady());
    ContextService service(test::sessionBackends().accessibility, test::sessionBackends().clipboard, test::sessionBackends().keyPoster, test::sessionBackends().workspace,
                           Logger::shared());
    TextContext context;
    // The field shows up on the accessibility bus shortly after the window. Gathered on a worker,
    // as the program does: until the field shows, the context falls back to a copy of the
    // selection, which waits for the target's answer.
    test::waitUntil([&] {
        context = test::offMainThread([&] { return service.gatherContext(); });
        return context.textBeforeCursor.has_value();
    }, std::chrono::seconds(10), test::turnQtLoop);
    EXPECT_EQ(context.textBeforeCursor, "Hi 😀");
    EXPECT_EQ(context.textAfterCursor, " there");
    EXPECT_EQ(context.selectedText, "");
    EXPECT_EQ(context.documentTitle, "Compose");
    EXPECT_TRUE(context.appName.has_value());
    EXPECT_EQ(context.additionalMetadata["FocusedElementRole"], "AXTextField");
}

}  // namespace
}  // namespace zd
