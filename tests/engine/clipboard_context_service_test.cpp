#include "engine/clipboard_context_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "platform/clipboard_chords.h"
#include "platform/key_map.h"
#include "support/fake_key_poster.h"
#include "support/fake_logger.h"
#include "support/fake_clipboard.h"
#include "support/fake_workspace.h"
#include "support/main_loop_fixture.h"
#include "support/row_name.h"

namespace zd {
namespace {

using test::FakeKeyPoster;
using test::FakeClipboard;
using test::FakeWorkspace;

ClipboardItem textItem(const std::string& text) {
    ClipboardItem item;
    item.setData(ClipboardType::string, text);
    return item;
}

class ClipboardContextServiceTest : public test::MainLoopTest {
protected:
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeKeyPoster> keys = std::make_shared<FakeKeyPoster>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    ClipboardContextService service{clipboard, keys, workspace, logger};

    ClipboardContextServiceTest() { workspace->setFrontProcess(4242); }

    // The copy as the context reads it: on a worker, while this (main) thread runs the loop.
    std::optional<std::string> copySelection() {
        auto answer = std::async(std::launch::async, [this] { return service.selectedTextViaCopy(); });
        EXPECT_TRUE(loop->runUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                   std::chrono::seconds(30)));
        return answer.get();
    }

    // The front application copies `text` when it receives the copy chord, after `delay` of main loop.
    void copyOnChord(std::optional<std::string> text) {
        keys->onStroke = [this, text](uint16_t key, uint64_t) {
            if (key != KeyMap::keyCodeC) return;
            TaskQueue::mainLoop()->post([this, text] { clipboard->externalCopy(text ? textItem(*text) : ClipboardItem{}); });
        };
    }
};

// A window the program cannot name may be a terminal, where the copy chord interrupts what runs:
// no chord goes out, and the context goes without the selection.
TEST_F(ClipboardContextServiceTest, NoCopyChordIntoAWindowThatCannotBeNamed) {
    workspace->setFrontProcess(std::nullopt);
    copyOnChord("selected words");
    EXPECT_EQ(copySelection(), std::nullopt);
    EXPECT_TRUE(keys->strokes.empty());
}

// This program's own window (Preferences, say): nothing of it is context, and its own copy, which
// no wait takes for an answer, must not land on the clipboard after the dictated text.
TEST_F(ClipboardContextServiceTest, NoCopyChordIntoThisProgramsOwnWindow) {
    workspace->setFrontProcess(static_cast<int>(::getpid()));
    copyOnChord("General");
    EXPECT_EQ(copySelection(), std::nullopt);
    EXPECT_TRUE(keys->strokes.empty());
}

TEST_F(ClipboardContextServiceTest, ReturnsTheCopiedSelectionAndPutsEverythingBack) {
    ClipboardItem previous;
    previous.setData(ClipboardType::string, "earlier");
    previous.setData("image/png", std::string("\x89PNG\r\n", 6));
    clipboard->item = previous;
    copyOnChord("selected words");

    EXPECT_EQ(copySelection(), "selected words");
    EXPECT_EQ(clipboard->item, previous);
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{KeyMap::keyCodeC, KeyMap::controlFlag}));
}

// A main thread that waits for the copy (the worker's deadlock) is not waited for in turn: the
// copy gives up and leaves the keys and the clipboard alone.
TEST_F(ClipboardContextServiceTest, AMainThreadWaitingForTheCopyEndsItUntouched) {
    clipboard->item = textItem("earlier");
    copyOnChord("selected words");
    auto answer = std::async(std::launch::async, [this] { return service.selectedTextViaCopy(); });
    EXPECT_EQ(answer.get(), std::nullopt);  // with the loop not running
    loop->runUntilIdle();
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->item, textItem("earlier"));
    EXPECT_TRUE(logger->contains("The main thread did not answer in time; the selection is not copied."));
}

// Keys the desktop has not granted yet are not asked for to copy a selection (the question would
// come at the start of a dictation, on the main thread); the paste asks for them.
TEST_F(ClipboardContextServiceTest, NoCopyWhileTheDesktopHasNotGrantedKeys) {
    clipboard->item = textItem("earlier");
    copyOnChord("selected words");
    keys->isReady = false;
    EXPECT_EQ(copySelection(), std::nullopt);
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(keys->prepared, 0);
    EXPECT_EQ(clipboard->item, textItem("earlier"));
}

TEST_F(ClipboardContextServiceTest, NothingCopiedLeavesTheClipboardUntouched) {
    // An image alone on the clipboard: clearing it would destroy the user's copy.
    ClipboardItem image;
    image.setData("image/png", "png-bytes");
    clipboard->item = image;
    const long count = clipboard->generation();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(copySelection(), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, ClipboardContextService::maxWait);
    EXPECT_EQ(clipboard->item, image);
    EXPECT_EQ(clipboard->generation(), count);
    EXPECT_EQ(clipboard->clears, 0);
}

ClipboardItem imageItem() {
    ClipboardItem image;
    image.setData("image/png", "png-bytes");
    return image;
}

struct UselessCopyCase {
    const char* name;
    std::optional<std::string> before;
    ClipboardItem copied;
    std::optional<std::string> result;
};

void PrintTo(const UselessCopyCase& c, std::ostream* os) { *os << c.name; }

class CopiesThatGiveNoUsefulTextTest : public ClipboardContextServiceTest,
                                       public ::testing::WithParamInterface<UselessCopyCase> {};

TEST_P(CopiesThatGiveNoUsefulTextTest, AnswerNothingAndPutTheClipboardBack) {
    const auto& c = GetParam();
    clipboard->item = c.before ? textItem(*c.before) : ClipboardItem{};
    keys->onStroke = [this, copy = c.copied](uint16_t, uint64_t) {
        TaskQueue::mainLoop()->post([this, copy] { clipboard->externalCopy(copy); });
    };
    EXPECT_EQ(copySelection(), c.result);
    EXPECT_EQ(clipboard->string(), c.before);
    EXPECT_FALSE(clipboard->heldByAnotherProgram());
}

INSTANTIATE_TEST_SUITE_P(Copies, CopiesThatGiveNoUsefulTextTest,
                         ::testing::Values(UselessCopyCase{"same as before", "same", textItem("same"), std::nullopt},
                                           UselessCopyCase{"empty selection", "before", textItem(""), std::nullopt},
                                           UselessCopyCase{"copy without text", "before", imageItem(), std::nullopt},
                                           UselessCopyCase{"no text before", std::nullopt, textItem("fresh"), "fresh"}),
                         [](const auto& info) { return test::rowName(info.param.name); });

TEST_F(ClipboardContextServiceTest, OnlyAChangeByAnotherProgramAfterTheChordIsTheCopy) {
    struct Case {
        const char* name;
        bool previousFromAnotherProgram;
        std::function<void()> staleNotice;  // arrives right after the chord, before the real copy
    };
    const std::vector<Case> cases = {
        // This process's own earlier write to the clipboard, announced late.
        {"own write", false, [this] { clipboard->writeItem(clipboard->item); }},
        // The clipboard's count moves again for the change that put the earlier text there.
        {"earlier copy", true, [this] { ++clipboard->count; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->item = textItem("earlier");
        clipboard->external = c.previousFromAnotherProgram;
        keys->onStroke = [this, stale = c.staleNotice](uint16_t, uint64_t) {
            stale();
            TaskQueue::mainLoop()->post([this] { clipboard->externalCopy(textItem("selected")); });
        };
        EXPECT_EQ(copySelection(), "selected");
        EXPECT_EQ(clipboard->string(), "earlier");
    }
}

TEST_F(ClipboardContextServiceTest, ALateCopyIsUndoneAndNotTakenForTheNextSelection) {
    clipboard->writeItem(textItem("user clip"));
    // The first application answers only after the wait is over: its copy lands while the next
    // call waits, in an application with nothing selected.
    EXPECT_EQ(copySelection(), std::nullopt);
    keys->onStroke = [this](uint16_t, uint64_t) {
        TaskQueue::mainLoop()->post([this] { clipboard->externalCopy(textItem("first window")); });
    };
    EXPECT_EQ(copySelection(), std::nullopt);
    EXPECT_EQ(clipboard->string(), "user clip");

    // A late copy after the call returned is undone when it lands...
    keys->onStroke = [this](uint16_t, uint64_t) {
        TaskQueue::mainLoop()->postAfter(std::chrono::milliseconds(800),
                                          [this] { clipboard->externalCopy(textItem("slow window")); });
    };
    EXPECT_EQ(copySelection(), std::nullopt);
    EXPECT_EQ(clipboard->string(), "user clip");
    loop->runFor(std::chrono::milliseconds(900));
    EXPECT_EQ(clipboard->string(), "user clip");

    // ...this process's own writes meanwhile are not, and the watch ends: the user's own copy
    // seconds later stays.
    keys->onStroke = nullptr;
    EXPECT_EQ(copySelection(), std::nullopt);
    clipboard->writeItem(textItem("pasted"));
    loop->runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(clipboard->string(), "pasted");
    loop->runFor(ClipboardContextService::lateCopyGrace);
    clipboard->externalCopy(textItem("copied by the user"));
    loop->runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(clipboard->string(), "copied by the user");
}

// A copy that lands after the wait from a program other than the focused one, or from one the
// clipboard cannot name, may be the user's own (copied while the service answers): it stays.
TEST_F(ClipboardContextServiceTest, ALateCopyThatCannotBeTakenForTheChordsAnswerStays) {
    for (const std::optional<bool> focused : {std::optional<bool>(false), std::optional<bool>()}) {
        SCOPED_TRACE(focused ? "another program's copy" : "a copy whose program cannot be told");
        clipboard->ownerFocused = focused;
        clipboard->writeItem(textItem("user clip"));
        loop->runFor(ClipboardContextService::lateCopyGrace);
        keys->onStroke = [this](uint16_t, uint64_t) {
            TaskQueue::mainLoop()->postAfter(std::chrono::milliseconds(800),
                                              [this] { clipboard->externalCopy(textItem("copied by the user")); });
        };
        EXPECT_EQ(copySelection(), std::nullopt);
        loop->runFor(std::chrono::milliseconds(900));
        EXPECT_EQ(clipboard->string(), "copied by the user");
        keys->onStroke = nullptr;
    }
}

TEST_F(ClipboardContextServiceTest, TerminalsGetTheShiftedChord) {
    workspace->front = RunningApplication{.pid = 7, .localizedName = "Terminal",
                                          .windowClass = "Gnome-terminal", .isTerminal = true};
    copyOnChord("ls -la");
    EXPECT_EQ(copySelection(), "ls -la");
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0].second, KeyMap::controlFlag | KeyMap::shiftFlag);
}

// A modifier the user still holds (the hotkey's Alt) would turn Ctrl+C into Ctrl+Alt+C: the chord
// goes out once it is let go, and not at all while it stays held.
TEST_F(ClipboardContextServiceTest, TheCopyWaitsForHeldModifiersToBeLetGo) {
    struct Case {
        const char* name;
        int looksUntilLetGo;  // -1: never
        std::optional<std::string> result;
    };
    for (const Case& c : {Case{"let go during the wait", 3, "selected words"},
                          Case{"held past the limit", -1, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        clipboard->item = textItem("earlier");
        keys->strokes.clear();
        keys->held = KeyMap::optionFlag;
        int looks = 0;
        keys->onHeldQuery = [&] {
            if (c.looksUntilLetGo >= 0 && ++looks > c.looksUntilLetGo) keys->held = 0;
        };
        copyOnChord("selected words");
        const auto copy = keys->onStroke;
        std::vector<uint64_t> heldAtStroke;
        keys->onStroke = [&, copy](uint16_t key, uint64_t flags) {
            heldAtStroke.push_back(keys->held);
            copy(key, flags);
        };
        EXPECT_EQ(copySelection(), c.result);
        EXPECT_EQ(heldAtStroke, c.result ? std::vector<uint64_t>{0} : std::vector<uint64_t>{});
        EXPECT_EQ(clipboard->item, textItem("earlier"));
    }
}

// A layout without C (a Cyrillic one on its own): applications copy with Ctrl+Insert; terminals,
// several of which pass that on to the running program, have their selection read from the
// primary selection, with no key sent.
TEST_F(ClipboardContextServiceTest, ALayoutWithoutTheCopyLetterCopiesWithKeysItHas) {
    keys->missingKeys = {KeyMap::keyCodeC};
    using Strokes = std::vector<std::pair<uint16_t, uint64_t>>;
    const std::pair<RunningApplication, Strokes> cases[] = {
        {RunningApplication{.pid = 3, .windowClass = "Mousepad"},
         {{ClipboardChords::keyCodeInsert, KeyMap::controlFlag}}},
        {RunningApplication{.pid = 4, .windowClass = "Xfce4-terminal", .isTerminal = true,
                            .holdsPrimarySelection = true},
         {}},
    };
    for (const auto& [app, strokes] : cases) {
        SCOPED_TRACE(app.windowClass.value_or(""));
        workspace->front = app;
        keys->strokes.clear();
        clipboard->item = textItem("earlier");
        clipboard->selection = "выделенный текст";
        keys->onStroke = [this](uint16_t, uint64_t) {
            TaskQueue::mainLoop()->post([this] { clipboard->externalCopy(textItem("выделенный текст")); });
        };
        EXPECT_EQ(copySelection(), "выделенный текст");
        EXPECT_EQ(keys->strokes, strokes);
        EXPECT_EQ(clipboard->item, textItem("earlier"));
    }
}

// xterm has no copy key (Ctrl+Shift+C reaches the running program as ^C): its selection is read
// from the primary selection while xterm holds it, and no key is sent.
TEST_F(ClipboardContextServiceTest, XtermFamilySelectionIsReadFromThePrimarySelection) {
    clipboard->item = textItem("clipboard text");
    clipboard->selection = "make -j8";
    const long count = clipboard->generation();
    struct Case {
        const char* name;
        bool holds;
        std::optional<std::string> selection;
        std::optional<std::string> result;
    };
    for (const Case& c : {Case{"xterm holds its selection", true, "make -j8", "make -j8"},
                          Case{"a selection of another application", false, "make -j8", std::nullopt},
                          Case{"an empty selection", true, "", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        workspace->front = RunningApplication{.pid = 7, .windowClass = "XTerm", .isTerminal = true,
                                              .holdsPrimarySelection = c.holds};
        clipboard->selection = c.selection;
        EXPECT_EQ(copySelection(), c.result);
    }
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->generation(), count);
    EXPECT_TRUE(clipboard->selectionWrites.empty());
}

}  // namespace
}  // namespace zd
