#include "engine/clipboard_context_service.h"

#include <gtest/gtest.h>

#include "context_fakes.h"
#include "support/main_loop_fixture.h"

namespace zd {
namespace {

using test::FakeKeyPoster;
using test::FakePasteboard;
using test::FakeWorkspace;

PasteboardItem textItem(const std::string& text) {
    PasteboardItem item;
    item.setData(PasteboardType::string, text);
    return item;
}

class ClipboardContextServiceTest : public test::MainLoopTest {
protected:
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeKeyPoster> keys = std::make_shared<FakeKeyPoster>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    ClipboardContextService service{pasteboard, keys, workspace};

    // The front application copies `text` when it receives the copy chord, after `delay` of main loop.
    void copyOnChord(std::optional<std::string> text) {
        keys->onStroke = [this, text](uint16_t key, uint64_t) {
            if (key != KeyMap::keyCodeC) return;
            DispatchQueue::main()->async([this, text] { pasteboard->externalCopy(text ? textItem(*text) : PasteboardItem{}); });
        };
    }
};

TEST_F(ClipboardContextServiceTest, ReturnsTheCopiedSelectionAndPutsEverythingBack) {
    PasteboardItem previous;
    previous.setData(PasteboardType::string, "earlier");
    previous.setData("image/png", std::string("\x89PNG\r\n", 6));
    pasteboard->item = previous;
    copyOnChord("selected words");

    EXPECT_EQ(service.selectedTextViaCopy(), "selected words");
    EXPECT_EQ(pasteboard->item, previous);
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{KeyMap::keyCodeC, KeyMap::controlFlag}));
}

TEST_F(ClipboardContextServiceTest, NothingCopiedLeavesTheClipboardUntouched) {
    // An image alone on the clipboard: clearing it would destroy the user's copy.
    PasteboardItem image;
    image.setData("image/png", "png-bytes");
    pasteboard->item = image;
    const long count = pasteboard->changeCount();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.selectedTextViaCopy(), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, ClipboardContextService::maxWait);
    EXPECT_EQ(pasteboard->item, image);
    EXPECT_EQ(pasteboard->changeCount(), count);
    EXPECT_EQ(pasteboard->clears, 0);
}

TEST_F(ClipboardContextServiceTest, CopiesThatGiveNoUsefulText) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> copied;
        std::optional<std::string> result;
    };
    const std::vector<Case> cases = {
        // The clipboard moved, so the copy is real even though it equals the earlier text.
        {"same as before", "same", "same", "same"},
        {"empty selection", "before", "", std::nullopt},
        {"copy without text", "before", std::nullopt, std::nullopt},
        {"no text before", std::nullopt, "fresh", "fresh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard->item = c.before ? textItem(*c.before) : PasteboardItem{};
        copyOnChord(c.copied);
        EXPECT_EQ(service.selectedTextViaCopy(), c.result);
        EXPECT_EQ(pasteboard->string(), c.before);
    }
}

TEST_F(ClipboardContextServiceTest, TerminalsGetTheShiftedChord) {
    workspace->front = RunningApplication{.processIdentifier = 7, .localizedName = "Terminal", .isTerminal = true};
    copyOnChord("ls -la");
    EXPECT_EQ(service.selectedTextViaCopy(), "ls -la");
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0].second, KeyMap::controlFlag | KeyMap::shiftFlag);
}

}  // namespace
}  // namespace zd
