// Copying the selection through the real clipboard under X, with a second selection owner on a
// connection of its own as the other program that answers the copy chord (when and with what each
// test says): it copies within milliseconds, as an application does, where a process started for it
// would take longer than the wait on a loaded machine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/clipboard_context_service.h"
#include "platform/linux/x11/x11_clipboard.h"
#include "support/session_backends.h"
#include "support/fake_key_poster.h"
#include "support/fake_logger.h"
#include "support/fake_workspace.h"
#include "support/qt_desktop_fixture.h"
#include "support/services.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

class DesktopCopySelectionTest : public test::QtDesktopTest {
protected:
    void SetUp() override {
        QtDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        clipboard = test::sessionBackends().clipboard;
        ASSERT_TRUE(otherProgram->connected());
    }
    void TearDown() override {
        for (auto& copy : copies) copy.join();
        QtDesktopTest::TearDown();
    }

    // The front application answers the chord `delay` later by copying `text` (nothing when absent).
    void answerChordWith(std::optional<std::string> text, std::chrono::milliseconds delay = 0ms) {
        keys->onStroke = [this, text, delay](uint16_t, uint64_t) {
            if (!text) return;
            ++pending;
            copies.emplace_back([this, text, delay] {
                std::this_thread::sleep_for(delay);
                ClipboardItem copy;
                copy.setData(ClipboardType::string, *text);
                (void)otherProgram->writeItem(copy);
                --pending;
            });
        };
    }
    // Turns the Qt loop until the copies have landed and `done` holds, for at most 30 s.
    bool settle(const std::function<bool()>& done) {
        return test::spinQt([&] { return pending == 0 && done(); }, 30s);
    }
    bool holds(const std::optional<std::string>& text) { return clipboard->string() == text; }

    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<X11Clipboard> otherProgram = std::make_shared<X11Clipboard>(X11Clipboard::Readers::toldApart, test::backendLog());
    std::shared_ptr<test::FakeKeyPoster> keys = std::make_shared<test::FakeKeyPoster>();
    // A window the program can name: one it cannot gets no copy chord.
    std::shared_ptr<test::FakeWorkspace> workspace = [] {
        auto named = std::make_shared<test::FakeWorkspace>();
        named->setFrontProcess(4242);
        return named;
    }();
    ClipboardContextService service{test::sessionBackends().clipboard, keys, workspace, std::make_shared<test::FakeLogger>()};
    std::vector<std::thread> copies;
    std::atomic<int> pending{0};
};

TEST_F(DesktopCopySelectionTest, ALateCopyIsUndoneAndNotTakenForTheNextSelection) {
    ClipboardItem user;
    user.setData(ClipboardType::string, "user clip");
    clipboard->writeItem(user);

    // The first window copies only after the wait; the second has nothing selected.
    answerChordWith("first window", 450ms);
    EXPECT_EQ(test::offMainThread([&] { return service.selectedTextViaCopy(); }), std::nullopt);
    answerChordWith(std::nullopt);
    EXPECT_EQ(test::offMainThread([&] { return service.selectedTextViaCopy(); }), std::nullopt);
    EXPECT_TRUE(settle([&] { return holds("user clip"); })) << clipboard->string().value_or("(no text)");
}

// A chord nobody answered leaves a watch for its late copy. It ends with the dictation: when the
// answer is in (the completion says so) or at this process's next write to the clipboard (the
// paste). A copy the user makes after that, while the chord's two seconds still run, stays.
TEST_F(DesktopCopySelectionTest, ACopyTheUserMakesAfterTheDictationStays) {
    ClipboardItem user;
    user.setData(ClipboardType::string, "user clip");
    ClipboardItem copy;
    copy.setData(ClipboardType::string, "copied by the user");
    struct Row {
        const char* name;
        bool endedByThePaste;
    };
    for (const Row row : {Row{"TheAnswerIsIn", false}, Row{"ThePaste", true}}) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(clipboard->writeItem(user));
        answerChordWith(std::nullopt);
        EXPECT_EQ(test::offMainThread([&] { return service.selectedTextViaCopy(); }), std::nullopt);
        ASSERT_TRUE(ClipboardContextService::watchingForLateCopy());
        if (row.endedByThePaste) {
            ClipboardItem text;
            text.setData(ClipboardType::string, "dictated text");
            ASSERT_TRUE(clipboard->writeItem(text));
        } else {
            ClipboardContextService::endLateCopyWatch();
        }
        ASSERT_TRUE(test::spinQt([] { return !ClipboardContextService::watchingForLateCopy(); }, 30s));
        // The paste puts the user's clipboard back; then the user copies in another program.
        ASSERT_TRUE(clipboard->writeItem(user));
        ASSERT_TRUE(otherProgram->writeItem(copy));
        // Nothing watches any more: the copy lands and stays (the watch undid it on the spot).
        EXPECT_TRUE(settle([&] { return holds("copied by the user"); })) << clipboard->string().value_or("(no text)");
        EXPECT_FALSE(ClipboardContextService::watchingForLateCopy());
    }
}

TEST_F(DesktopCopySelectionTest, TheEchoOfClearingTheClipboardIsNotTheNextCopy) {
    // An empty clipboard is put back by clearing it, which Qt announces once more a little later.
    clipboard->clear();
    test::spinQt([] { return false; }, 200ms);
    answerChordWith("first selection");
    EXPECT_EQ(test::offMainThread([&] { return service.selectedTextViaCopy(); }), "first selection");
    answerChordWith("second selection", 100ms);
    EXPECT_EQ(test::offMainThread([&] { return service.selectedTextViaCopy(); }), "second selection");
    EXPECT_TRUE(settle([&] { return holds(std::nullopt); })) << clipboard->string().value_or("(no text)");
}

}  // namespace
}  // namespace zd
