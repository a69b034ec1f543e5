#include "engine/text_service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "platform/key_map.h"
#include "support/fake_context_service.h"
#include "support/fake_element.h"
#include "support/fake_key_poster.h"
#include "support/fake_clipboard.h"
#include "support/fake_rich_text.h"
#include "support/fake_workspace.h"
#include "support/fake_logger.h"
#include "support/main_loop_fixture.h"
#include "support/row_name.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using test::FakeContextService;
using test::FakeKeyPoster;
using test::FakeClipboard;
using test::FakeRichText;
using test::FakeWorkspace;
using Kind = TextService::TextKind;

class TextServiceTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        previous.setData(ClipboardType::string, "user text");
        previous.setData(ClipboardType::html, "<b>user text</b>");
        previous.setData("image/png", "png-bytes");
        clipboard->item = previous;
        // An editor has the focus; its field takes the clipboard's text when a paste chord arrives.
        workspace->front = RunningApplication{.pid = ::getpid(), .windowClass = "Mousepad"};
        field = test::FakeElement::text("AXTextArea", "", 0);
        field->attributes["AXEditable"] = true;
        context->focused = field;
        keys->onStroke = [this](uint16_t key, uint64_t) { takePaste(key); };
    }

    // What the focused application does on a paste chord: it takes the clipboard's text into the
    // field, and the test keeps what the clipboard held.
    void takePaste(uint16_t key) {
        if (key != KeyMap::keyCodeV && key != ClipboardChords::keyCodeInsert) return;
        pasted.push_back(clipboard->item);
        const auto value = field->propertyValue("AXValue");
        field->attributes["AXValue"] = std::get<std::string>(*value) + clipboard->string().value_or("");
    }

    std::shared_ptr<FakeContextService> context = std::make_shared<FakeContextService>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeRichText> rich = std::make_shared<FakeRichText>();
    std::shared_ptr<FakeKeyPoster> keys = std::make_shared<FakeKeyPoster>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<ConfigManager> config = std::make_shared<ConfigManager>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    TextService service{context, clipboard, rich, keys, workspace, config, logger, TextService::inPlace()};

    // An editable element whose text the tree does not show.
    static std::shared_ptr<test::FakeElement> editableArea() {
        auto element = test::FakeElement::make("AXTextArea");
        element->attributes["AXEditable"] = true;
        return element;
    }

    // `element`, as one of the front window's process.
    static std::shared_ptr<test::FakeElement> ofFront(std::shared_ptr<test::FakeElement> element) {
        element->attributes["pid"] = static_cast<long>(::getpid());
        return element;
    }

    std::shared_ptr<test::FakeElement> field;
    ClipboardItem previous;
    std::vector<ClipboardItem> pasted;

    // The content's types, without the hints to clipboard managers.
    std::vector<std::string> types(const ClipboardItem& item) {
        std::vector<std::string> names;
        for (auto& [type, data] : item.types)
            if (type != ClipboardType::passwordManagerHint && type != ClipboardType::copyqHidden) names.push_back(type);
        return names;
    }
};

TEST_F(TextServiceTest, DetectsTheKind) {
    const std::vector<std::pair<std::string, Kind>> cases = {
        {"Just a plain sentence, nothing more.", Kind::plainText},
        {"Costs 5*3 dollars - or less", Kind::markdown},
        {"Costs 5*3 dollars", Kind::plainText},
        {"<P>Hello</P>", Kind::html},
        {"  text <HTML> inside  ", Kind::html},
        {"a <li>b", Kind::html},
        {"<meta charset='utf-8'>", Kind::html},
        {"<div>only a div</div>", Kind::plainText},
        {"# Title", Kind::markdown},
        {"this - that", Kind::markdown},
        {"see [1]", Kind::markdown},
        {"use `ls`", Kind::markdown},
        {"**bold**", Kind::markdown},
        {"<p>html wins over **markdown**</p>", Kind::html},
        {"", Kind::plainText},
    };
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TextService::detectTextKind(text), kind);
    }
}

TEST_F(TextServiceTest, PlainTextIsPastedAndTheWholeClipboardComesBack) {
    service.insertText("Hello there.");
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(types(pasted[0]), std::vector<std::string>{"text/plain"});
    // Clipboard managers are asked to leave the pasted text out of their history.
    ASSERT_TRUE(pasted[0].data(ClipboardType::passwordManagerHint));
    EXPECT_EQ(*pasted[0].data(ClipboardType::passwordManagerHint), "secret");
    EXPECT_TRUE(pasted[0].data(ClipboardType::copyqHidden));
    EXPECT_EQ(*pasted[0].data("text/plain"), "Hello there.");
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{KeyMap::keyCodeV, KeyMap::controlFlag}));

    // The pasted text stays long enough for the application to read it, then every type returns.
    loop->runFor(std::chrono::milliseconds(99));
    EXPECT_EQ(clipboard->item, pasted[0]);
    loop->runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(clipboard->item, previous);
}

// Where the clipboard tells reads, the earlier content comes back only after the application read
// the text, however late (a busy target), unless another program changed the clipboard meanwhile;
// one that has not read it within the limit leaves it on the clipboard, and that is the outcome:
// the text stays there for the user, even when the application reads it later.
ClipboardItem textItem(const std::string& text) {
    ClipboardItem item;
    item.setData(ClipboardType::string, text);
    return item;
}

constexpr const char* kReadText = "Hello there.";

struct ReadCase {
    const char* name;
    std::chrono::milliseconds readAt;  // when the application reads; 0: never
    std::optional<ClipboardItem> externalAt1s;
    std::optional<InsertionOutcome::Kind> outcomeAtLimit;  // none: not told yet
    bool restored;                                         // after the read (or at the end)
    bool readsOn = false;                                  // from the read on, another read every 10 ms
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class EarlierClipboardTest : public TextServiceTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(EarlierClipboardTest, ComesBackOnlyAfterTheApplicationReadTheText) {
    const ReadCase& c = GetParam();
    const std::string text = kReadText;
    clipboard->item = previous;
    clipboard->reads = 0;
    std::vector<InsertionOutcome> outcomes;
    service.insertText(text, [&](const InsertionOutcome& o) { outcomes.push_back(o); });
    ASSERT_EQ(pasted.size(), 1u);
    std::chrono::milliseconds now{0};
    auto runUntil = [&](std::chrono::milliseconds until) {
        for (; now < until; now += 10ms) {
            if (c.externalAt1s && now == 1s) clipboard->externalCopy(*c.externalAt1s);
            if (c.readAt.count() && now == c.readAt) clipboard->reads = 1;
            if (c.readsOn && c.readAt.count() && now > c.readAt) ++clipboard->reads;
            loop->runFor(10ms);
        }
    };
    runUntil(TextService::readWaitLimit + 100ms);
    if (c.outcomeAtLimit) {
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].kind, *c.outcomeAtLimit);
    } else {
        EXPECT_TRUE(outcomes.empty());
    }
    if (c.readAt > TextService::readWaitLimit) {
        EXPECT_EQ(*clipboard->string(), text) << "left for the user";
    }
    runUntil(TextService::readWaitLimit + 5s);
    EXPECT_EQ(outcomes.size(), 1u) << "one outcome per insertion";
    if (c.restored) {
        EXPECT_EQ(clipboard->item, previous);
    } else if (c.externalAt1s) {
        EXPECT_EQ(clipboard->item, *c.externalAt1s);
    } else {
        EXPECT_EQ(*clipboard->string(), text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, EarlierClipboardTest,
    ::testing::Values(
        ReadCase{"busy application reads after 3 s", 3s, std::nullopt, InsertionOutcome::Kind::inserted, true},
        // Told that the text is on the clipboard, the user finds it there, however late the read.
        ReadCase{"reads after the limit", TextService::readWaitLimit + 2s, std::nullopt,
                 InsertionOutcome::Kind::leftOnClipboard, false},
        ReadCase{"never reads", 0s, std::nullopt, InsertionOutcome::Kind::leftOnClipboard, false},
        // A clipboard manager offering the pasted text again.
        ReadCase{"a manager offers the same text", 2s, textItem(kReadText), InsertionOutcome::Kind::inserted, true},
        ReadCase{"the user copies before the read", 2s, textItem("copied meanwhile"),
                 InsertionOutcome::Kind::notInserted, false},
        ReadCase{"reads never pause (a program polling the clipboard)", 2s, std::nullopt,
                 InsertionOutcome::Kind::inserted, true, true}),
    [](const auto& info) { return test::rowName(info.param.name); });

// Chromium reads the text, then looks at the clipboard again and drops the paste when it changed
// meanwhile (later than usual when busy). Where no field shows the text arrive, the earlier content
// waits until the reads paused long enough.
TEST_F(TextServiceTest, WithNoFieldToSeeTheEarlierClipboardWaitsForTheReadsToSettle) {
    context->focused = editableArea();
    clipboard->reads = 0;
    std::optional<InsertionOutcome> outcome;
    service.insertText("Dictated.", [&](const InsertionOutcome& o) { outcome = o; });
    clipboard->reads = 1;
    loop->runFor(TextService::unseenArrivalRestoreDelay - TextService::restoreReadPollInterval);
    EXPECT_EQ(*clipboard->string(), "Dictated.") << "a busy reader may still be checking the clipboard";
    loop->runFor(2 * TextService::restoreReadPollInterval);
    EXPECT_EQ(clipboard->item, previous);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::inserted);
}

// A text the application never read stays on the clipboard; what the user copies after it is what
// the next insertion puts back, not the content from before the unread one.
TEST_F(TextServiceTest, ACopyAfterAnUnreadTextIsWhatTheNextInsertionPutsBack) {
    clipboard->reads = 0;
    service.insertText("never read");
    ClipboardItem copied;
    copied.setData(ClipboardType::string, "copied since");
    clipboard->externalCopy(copied);
    service.insertText("second");
    // The second waits until the first is decided: the copy took the clipboard before its read.
    loop->runFor(TextService::restoreReadPollInterval);
    EXPECT_EQ(*clipboard->string(), "second");
    clipboard->reads = 1;
    loop->runFor(TextService::unseenArrivalRestoreDelay + TextService::restoreReadPollInterval);
    EXPECT_EQ(clipboard->item, copied);
}

// The clipboard's owner does not answer (a hung program): its content cannot be read, so it cannot
// come back after the paste. The text still goes in, and the outcome tells the user why their
// earlier clipboard is gone, whatever became of the text.
TEST_F(TextServiceTest, AClipboardOwnerThatDoesNotAnswerIsToldWithTheOutcome) {
    clipboard->ownerAnswers = false;
    clipboard->external = true;
    clipboard->reads = 0;
    keys->onStroke = [this](uint16_t key, uint64_t) {
        takePaste(key);
        clipboard->reads = 1;
    };
    std::optional<InsertionOutcome> outcome;
    service.insertText("Dictated.", [&](const InsertionOutcome& o) { outcome = o; });
    loop->runFor(TextService::readSettleLimit);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::inserted);
    EXPECT_NE(outcome->clipboardNote.find("did not answer"), std::string::npos) << outcome->clipboardNote;
    EXPECT_EQ(*clipboard->string(), "Dictated.");

    // A readable clipboard has nothing to tell.
    clipboard->ownerAnswers = true;
    outcome.reset();
    service.insertText("Again.", [&](const InsertionOutcome& o) { outcome = o; });
    loop->runFor(TextService::readSettleLimit);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->clipboardNote, "");
}

// A clipboard that counts every program's reads (the compositor's own copy for its clients): with
// no field to look at and a window that is no terminal, a read proves nothing, and the outcome says
// so; the text stays on the clipboard, where the user is told it is.
TEST_F(TextServiceTest, AReadByAnUnknownReaderIsNoProofOfThePaste) {
    context->focused = nullptr;
    clipboard->readersKnown = false;
    clipboard->reads = 0;
    keys->onStroke = [this](uint16_t key, uint64_t) {
        if (key == KeyMap::keyCodeV) clipboard->reads = 1;
    };
    std::optional<InsertionOutcome> outcome;
    service.insertText("Dictated.", [&](const InsertionOutcome& o) { outcome = o; });
    loop->runFor(TextService::readSettleLimit + PasteVerdict::targetReaskLimit);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::unconfirmed);
    EXPECT_EQ(*clipboard->string(), "Dictated.");
}

// A write another program won is never followed by the paste keys, and a target that went away
// before reading leaves the text on the clipboard; each is the insertion's outcome.
TEST_F(TextServiceTest, UndeliveredTextsAreToldAndNeverPastedBlindly) {
    std::vector<InsertionOutcome> outcomes;
    auto record = [&](const InsertionOutcome& o) { outcomes.push_back(o); };
    clipboard->lostWrites = 1;
    service.insertText("Lost.", record);
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->item, previous);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, InsertionOutcome::Kind::notInserted);

    clipboard->reads = 0;
    clipboard->readerPresent = false;
    service.insertText("Gone.", record);
    EXPECT_EQ(keys->strokes.size(), 1u);
    loop->runFor(std::chrono::seconds(1));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].kind, InsertionOutcome::Kind::leftOnClipboard);
    EXPECT_EQ(*clipboard->string(), "Gone.");
}

// A desktop menu holding the keyboard would take the paste keys: the paste waits for it, then
// for the field it was opened over to have the focus again (at most a short while, for a window
// that shows no field).
TEST_F(TextServiceTest, PasteWaitsWhileAnotherWindowHoldsTheKeyboard) {
    for (const bool fieldShows : {true, false}) {
        SCOPED_TRACE(fieldShows ? "the field shows its focus again" : "the window shows no field");
        pasted.clear();
        clipboard->item = previous;
        context->focused = nullptr;
        keys->heldElsewhere = true;
        service.insertText("Hello there.");
        loop->runFor(std::chrono::seconds(2));
        EXPECT_TRUE(keys->strokes.empty());
        EXPECT_EQ(*clipboard->item.data("text/plain"), "Hello there.");

        keys->heldElsewhere = false;
        loop->runFor(TextService::keyboardWaitInterval);
        EXPECT_TRUE(pasted.empty()) << "the focus is not back yet";
        if (fieldShows) context->focused = field;
        loop->runFor(fieldShows ? TextService::focusReturnInterval : TextService::menuFocusReturnLimit);
        ASSERT_EQ(pasted.size(), 1u);
        EXPECT_EQ(*pasted[0].data("text/plain"), "Hello there.");
        loop->runFor(TextService::unseenArrivalRestoreDelay + TextService::restoreReadPollInterval);
        // The field shows the text arrive; a window that shows none cannot tell, and the text stays.
        if (fieldShows) EXPECT_EQ(clipboard->item, previous);
        else EXPECT_EQ(*clipboard->string(), "Hello there.");
        context->focused = nullptr;
        keys->strokes.clear();
    }
}

// A modifier the user still holds after the stop (the hotkey's Alt) would turn Ctrl+V into
// Ctrl+Alt+V: the keys wait until it is let go, and never go out with it.
TEST_F(TextServiceTest, PasteWaitsForHeldModifiersToBeLetGo) {
    struct Case {
        const char* name;
        std::chrono::milliseconds letGoAfter;  // 0: never
        InsertionOutcome::Kind outcome;
    };
    const Case cases[] = {
        {"let go after 0.4 s", 400ms, InsertionOutcome::Kind::inserted},
        {"held past the limit", 0ms, InsertionOutcome::Kind::leftOnClipboard},
    };
    // The application reads the clipboard on the paste keys.
    keys->onStroke = [this](uint16_t key, uint64_t) {
        if (key != KeyMap::keyCodeV) return;
        takePaste(key);
        ++clipboard->reads;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->item = previous;
        clipboard->reads = 0;
        keys->strokes.clear();
        keys->held = KeyMap::optionFlag;
        std::optional<InsertionOutcome> outcome;
        service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        if (c.letGoAfter.count()) {
            loop->runFor(c.letGoAfter);
            EXPECT_TRUE(keys->strokes.empty());
            keys->held = 0;
        }
        loop->runFor(KeyPoster::heldModifiersWaitLimit + 1s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.outcome) << outcome->reason;
        if (c.outcome == InsertionOutcome::Kind::inserted) {
            EXPECT_EQ(keys->strokes.size(), 1u);
            EXPECT_EQ(clipboard->item, previous);
        } else {
            EXPECT_TRUE(keys->strokes.empty());
            EXPECT_NE(outcome->reason.find("Alt"), std::string::npos) << outcome->reason;
            EXPECT_EQ(*clipboard->string(), "Hello there.");
        }
    }
}

// A layout without V (a Cyrillic one on its own) pastes with Shift+Insert; terminals paste the
// primary selection on it, so the text is there too.
TEST_F(TextServiceTest, ALayoutWithoutThePasteLetterPastesWithShiftInsert) {
    keys->missingKeys = {KeyMap::keyCodeV};
    const std::pair<RunningApplication, bool> cases[] = {
        {RunningApplication{.pid = 3, .windowClass = "Mousepad"}, false},
        {RunningApplication{.pid = 4, .windowClass = "Xfce4-terminal", .isTerminal = true}, true},
    };
    for (const auto& [app, primary] : cases) {
        SCOPED_TRACE(app.windowClass.value_or(""));
        keys->strokes.clear();
        clipboard->selection.reset();
        std::optional<std::string> primaryAtPaste;
        keys->onStroke = [&](uint16_t key, uint64_t) {
            primaryAtPaste = clipboard->selection;
            takePaste(key);
        };
        workspace->front = app;
        service.insertText("Привет.");
        ASSERT_EQ(keys->strokes.size(), 1u);
        EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{ClipboardChords::keyCodeInsert, KeyMap::shiftFlag}));
        EXPECT_EQ(primaryAtPaste, primary ? std::optional<std::string>("Привет.") : std::nullopt);
        loop->runFor(TextService::restoreDelay);
        EXPECT_EQ(clipboard->item, previous);
    }
    // Left on the clipboard, the text is to be pasted with the keys the layout has.
    keys->posts = false;
    workspace->front = cases[0].first;
    std::optional<InsertionOutcome> outcome;
    service.insertText("Привет.", [&](const InsertionOutcome& o) { outcome = o; });
    loop->runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::leftOnClipboard);
    EXPECT_EQ(outcome->pasteKeys, "Shift+Insert");
}

// Where the focused field's text can be read, a read alone is no paste: the text counts as pasted
// once the field shows it, and the earlier content waits for that (an application may still be
// fetching the text after its first read, and one whose clipboard changes under it loses the
// paste). A field that does not show it in time, whether it shows the old text or its tree stops
// answering, leaves the text on the clipboard, with the outcome unknown.
TEST_F(TextServiceTest, AReadCountsAsThePasteOnlyOnceTheFieldShowsIt) {
    using Kind = InsertionOutcome::Kind;
    struct Case {
        const char* name;
        bool answers;    // the field's tree answers after the read
        bool showsText;  // the field shows the text 3 s after the read
        Kind kind;
    };
    const Case cases[] = {
        {"the field shows the text", true, true, Kind::inserted},
        {"the field stays as it was", true, false, Kind::unconfirmed},
        {"the tree stops answering, then the field shows the text", false, true, Kind::inserted},
        {"the tree stops answering and the field never shows the text", false, false, Kind::unconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = test::FakeElement::text("AXTextField", "before", 6);
        field->attributes["AXEditable"] = true;
        context->focused = field;
        clipboard->item = previous;
        clipboard->reads = 0;
        std::optional<InsertionOutcome> outcome;
        service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        clipboard->reads = 1;
        if (!c.answers) field->attributes.erase("AXValue");
        loop->runFor(3s);
        EXPECT_FALSE(outcome) << "told before the field could show the text";
        EXPECT_EQ(*clipboard->string(), "Hello there.") << "the earlier content came back before the field showed the text";
        if (c.showsText) field->attributes["AXValue"] = std::string("beforeHello there.");
        loop->runFor(TextService::arrivalWaitLimit);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind) << outcome->reason;
        if (c.kind == Kind::inserted) {
            EXPECT_EQ(clipboard->item, previous);
        } else {
            loop->runFor(2s);
            EXPECT_EQ(*clipboard->string(), "Hello there.");
        }
    }
}

// The tree's word that the focus takes no text holds only for an element of the window that has
// the keyboard: where the window manager names no window, or the element is another program's
// (a window in the background, while the focused window has no accessibility), a read of the
// text may be the paste, so the outcome is unknown rather than "not pasted".
TEST_F(TextServiceTest, AFocusThatTakesNoTextCountsOnlyInTheWindowWithTheKeyboard) {
    using Kind = InsertionOutcome::Kind;
    struct Case {
        const char* name;
        std::optional<long> elementPid;  // none: the tree does not tell
        bool windowNamed;
        Kind kind;
    };
    const Case cases[] = {
        {"a page of the focused window", ::getpid(), true, Kind::leftOnClipboard},
        {"a page of a program in the background", 1, true, Kind::unconfirmed},
        {"a page whose program the tree does not tell", std::nullopt, true, Kind::unconfirmed},
        {"a page while no window is named", ::getpid(), false, Kind::unconfirmed},
    };
    const auto named = workspace->front;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = test::FakeElement::make("AXWebArea");
        if (c.elementPid) page->attributes["pid"] = *c.elementPid;
        context->focused = page;
        workspace->front = c.windowNamed ? named : std::nullopt;
        clipboard->item = previous;
        clipboard->reads = 0;
        std::optional<InsertionOutcome> outcome;
        service.expectText();
        service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        clipboard->reads = 1;
        loop->runFor(PasteVerdict::targetWaitLimit + TextService::readSettleLimit + 1s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind) << outcome->reason;
        EXPECT_EQ(*clipboard->string(), "Hello there.");
    }
}

// A paste that nothing confirms, or that went where no text is taken, is said to be so, and the
// text stays on the clipboard: nothing the program knows of has it, so the user's earlier content
// is not put back over it (the dictation keeps the text, and the user is told where it is).
TEST_F(TextServiceTest, APasteNothingConfirmsLeavesTheTextOnTheClipboard) {
    using Kind = InsertionOutcome::Kind;
    struct Case {
        const char* name;
        AccessiblePtr focus;
        long reads;  // -1: the clipboard cannot tell reads
        Kind kind;
    };
    const Case cases[] = {
        {"a link has the focus and reads the clipboard", ofFront(test::FakeElement::make("AXLink")), 0, Kind::leftOnClipboard},
        {"a page has the focus and the clipboard cannot tell", ofFront(test::FakeElement::make("AXWebArea")), -1,
         Kind::leftOnClipboard},
        {"nothing shows the focus and the clipboard cannot tell", nullptr, -1, Kind::unconfirmed},
        {"nothing shows the focus and the window reads", nullptr, 0, Kind::unconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->focused = c.focus;
        clipboard->item = previous;
        clipboard->reads = c.reads;
        std::optional<InsertionOutcome> outcome;
        service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        ASSERT_EQ(keys->strokes.size(), 1u);
        keys->strokes.clear();
        if (c.reads >= 0) clipboard->reads = 1;
        loop->runFor(TextService::readSettleLimit + 1s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind) << outcome->reason;
        EXPECT_EQ(outcome->pasteKeys, "Ctrl+V");
        EXPECT_EQ(*clipboard->string(), "Hello there.");
    }
}

TEST_F(TextServiceTest, TextStaysOnTheClipboardWhenTheKeyboardNeverComesBack) {
    keys->heldElsewhere = true;
    std::optional<InsertionOutcome> outcome;
    service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
    loop->runFor(TextService::keyboardWaitLimit + std::chrono::seconds(1));
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(*clipboard->item.data("text/plain"), "Hello there.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::leftOnClipboard);
    // A later insertion does not bring the dictated text's predecessor back over it either.
    keys->heldElsewhere = false;
    service.insertText("Next.");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(*clipboard->item.data("text/plain"), "Hello there.");
}

TEST_F(TextServiceTest, TextStaysOnTheClipboardWhenNoKeysReachTheFocusedWindow) {
    keys->reaches = false;
    std::optional<InsertionOutcome> outcome;
    service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
    loop->runFor(TextService::readWaitLimit + std::chrono::seconds(1));
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(*clipboard->item.data("text/plain"), "Hello there.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::leftOnClipboard);
}

// Keys the desktop grants first (remote control through its portal) are asked for off the main
// thread once the text is on the clipboard; granted, the paste goes on as ever; refused, or keys
// that cannot be sent, leave the text on the clipboard with the reason, and nothing comes back.
TEST_F(TextServiceTest, KeysTheDesktopMustGrantFirstAreAskedForAndARefusalLeavesTheText) {
    using Kind = InsertionOutcome::Kind;
    struct Case {
        const char* name;
        bool ready;
        std::expected<void, std::string> permission;
        bool posts;
        Kind kind;
        std::string reason;
    };
    const Case cases[] = {
        {"granted", false, {}, true, Kind::inserted, ""},
        {"refused", false, std::unexpected(std::string("Remote control was not allowed.")), true, Kind::leftOnClipboard,
         "Remote control was not allowed."},
        {"keys fail", true, {}, false, Kind::leftOnClipboard, "The paste keys could not be sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->item = previous;
        keys->strokes.clear();
        keys->isReady = c.ready;
        keys->permission = c.permission;
        keys->posts = c.posts;
        keys->prepared = 0;
        // The tree shows the field, which has the focus again once the question is answered.
        context->focused = field;
        std::optional<InsertionOutcome> outcome;
        service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        ASSERT_TRUE(loop->runUntil([&] { return outcome.has_value() || !keys->strokes.empty(); }));
        EXPECT_EQ(keys->prepared, c.ready ? 0 : 1);
        if (c.kind == Kind::inserted) {
            ASSERT_EQ(keys->strokes.size(), 1u);
            loop->runFor(TextService::restoreDelay);
            EXPECT_EQ(clipboard->item, previous);
            continue;
        }
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind);
        EXPECT_EQ(outcome->reason, c.reason);
        EXPECT_TRUE(keys->strokes.empty());
        loop->runFor(TextService::readWaitLimit + std::chrono::seconds(1));
        EXPECT_EQ(*clipboard->item.data("text/plain"), "Hello there.");
    }
}

// The desktop's question (remote control of the keyboard) has the keyboard while it is open and
// gives it back to the field a moment after the answer, later on a busy machine: granted, the
// paste keys wait until the field has the focus again instead of going to no window.
TEST_F(TextServiceTest, KeysGrantedAfterTheDesktopsQuestionWaitForTheFieldToHaveTheFocusAgain) {
    auto field = test::FakeElement::text("AXTextField", "", 0);
    context->focused = field;
    keys->isReady = false;
    std::atomic<bool> asked{false};
    keys->onPrepare = [&] {
        context->focused = nullptr;  // the question's window has the keyboard
        asked = true;
    };
    service.insertText("Hello there.");
    // Granted, the paste has looked for the focus once more.
    const int readsBefore = context->focusReads;
    ASSERT_TRUE(loop->runUntil([&] { return asked && context->focusReads > readsBefore; }));
    loop->runFor(500ms);
    EXPECT_TRUE(keys->strokes.empty()) << "the keys went out while no field had the focus";
    context->focused = field;
    loop->runFor(TextService::focusReturnInterval);
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes.front().first, KeyMap::keyCodeV);
}

// An empty clipboard comes back as an empty text: nothing to paste, but a type to offer.
TEST_F(TextServiceTest, EmptyClipboardStaysEmptyAfterwards) {
    clipboard->item = {};
    service.insertText("Hello");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->item.types, (std::vector<std::pair<std::string, std::string>>{{ClipboardType::string, ""}}));
    EXPECT_EQ(clipboard->clears, 0);
}

// Nothing the user did not speak reaches a terminal: the control characters that are keys there
// (an interrupt, a suspend, an Enter, an escape sequence) go; every other character stays.
struct ControlCase {
    const char* name;
    std::string in, out;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlCharactersTest : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlCharactersTest, OnlyTheTextGoesOut) {
    EXPECT_EQ(TextService::withoutControlCharacters(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlCharactersTest,
    testing::Values(ControlCase{"Interrupt", "x\x03  touch FILE\n", "x  touch FILE\n"},
                    ControlCase{"SuspendAndQuit", "a\x1a" "b\x1c" "c", "abc"},
                    ControlCase{"EscapeSequence", "\x1b[201~rm -rf x", "[201~rm -rf x"},
                    ControlCase{"CarriageReturns", "one\r\ntwo\rthree", "one\ntwothree"},
                    ControlCase{"DeleteAndNul", std::string("a\x7f" "b\0c", 5), "abc"},
                    ControlCase{"EightBitControls", "a\xc2\x9b" "31mb\xc2\x85", "a31mb"},
                    ControlCase{"TabsAndLinesStay", "a\tb\nc", "a\tb\nc"},
                    ControlCase{"OtherScriptsStay", "Привет, é, 日本, 👋", "Привет, é, 日本, 👋"}),
    [](const testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// A text with nothing visible (a byte order mark alone) is not pasted: the user's clipboard stays,
// and the outcome says the text did not go in.
TEST_F(TextServiceTest, AnInvisibleTextIsNotPasted) {
    std::optional<InsertionOutcome> outcome;
    service.insertText("\ufeff \u200b", [&](const InsertionOutcome& o) { outcome = o; });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::notInserted);
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->item, previous);
}

TEST_F(TextServiceTest, EmptyTextInsertsNothing) {
    const long count = clipboard->generation();
    service.insertText("");
    loop->runFor(std::chrono::seconds(1));
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->generation(), count);
    EXPECT_EQ(clipboard->item, previous);
}

TEST_F(TextServiceTest, HTMLKeepsItsTextAndGainsAPlainForm) {
    const std::string html = "  <P>Dear <b>Team</b></P>  ";
    service.insertText(html);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(types(pasted[0]), (std::vector<std::string>{"text/plain", "text/html"}));
    EXPECT_EQ(*pasted[0].data("text/html"), html);
    EXPECT_EQ(*pasted[0].data("text/plain"), "  Dear Team  ");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->item, previous);
}

TEST_F(TextServiceTest, BrokenUTF8HTMLIsPastedAsRepairedPlainText) {
    service.insertText("<p>caf\xC3</p>");
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(types(pasted[0]), std::vector<std::string>{"text/plain"});
    EXPECT_EQ(*pasted[0].data("text/plain"), "<p>caf\xEF\xBF\xBD</p>");
    EXPECT_TRUE(logger->contains("Failed to convert HTML to data"));
}

TEST_F(TextServiceTest, MarkdownGoesOnInFourForms) {
    const std::string markdown = "# Plan\n\n- first\n- second";
    service.insertText(markdown);
    ASSERT_EQ(pasted.size(), 1u);
    const auto& item = pasted[0];
    EXPECT_EQ(types(item), (std::vector<std::string>{"text/plain", "text/html", "text/rtf", "text/markdown"}));
    EXPECT_EQ(*item.data("text/markdown"), markdown);
    ASSERT_EQ(rich->imported.size(), 1u);
    EXPECT_EQ(*item.data("text/html"), rich->imported[0]);
    EXPECT_TRUE(item.data("text/html")->starts_with(MarkdownService::pageHead()));
    // The import's trailing newlines are gone from the plain text and the RTF, not from the page.
    EXPECT_FALSE(item.data("text/plain")->ends_with("\n"));
    EXPECT_NE(item.data("text/plain")->find("Plan"), std::string::npos);
    EXPECT_EQ(*item.data("text/rtf"), "{\\rtf1 " + *item.data("text/plain") + "}");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->item, previous);
}

TEST_F(TextServiceTest, MarkdownImportFailures) {
    rich->failRTF = true;
    service.insertText("**bold**");
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(types(pasted[0]), (std::vector<std::string>{"text/plain", "text/html", "text/markdown"}));
    EXPECT_TRUE(logger->contains("Failed to convert attributed string to RTF data"));

    // A page that cannot be imported is still pasted, as the Markdown itself, and the clipboard returns.
    loop->runFor(TextService::restoreDelay);
    rich->failImport = true;
    service.insertText("**bold**");
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(types(pasted[1]), std::vector<std::string>{"text/plain"});
    EXPECT_EQ(*pasted[1].data("text/plain"), "**bold**");
    EXPECT_TRUE(logger->contains("Failed to convert html to attributed string"));
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->item, previous);
}

TEST_F(TextServiceTest, SpacingSettingOfTheFrontApplication) {
    config->set("markdown.apps.{org.example.Notes}.add_spacing_after_elements", true);
    config->set("markdown.apps.{org.example.Text}.add_spacing_after_elements", "true");
    config->set("markdown.apps.{}.add_spacing_after_elements", true);
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"org.example.Notes", true},
        {"org.example.Text", false},  // a text, not a Boolean
        {"org.example.Other", false},
        {std::nullopt, true},  // no identifier reads the key with empty braces
    };
    for (const auto& [identifier, flag] : cases) {
        SCOPED_TRACE(identifier.value_or("<none>"));
        context->identifier = identifier;
        EXPECT_EQ(service.makeMarkdownService("# x").addSpacingAfterElements(), flag);
    }
}

// A second text asked for while the first is still on its way goes to the clipboard only once the
// first is known to have arrived: each is pasted once, in order, and the user's content comes back
// at the end, not the first text.
TEST_F(TextServiceTest, QuickSecondInsertionStillRestoresTheUsersClipboard) {
    service.insertText("first");
    loop->runFor(std::chrono::milliseconds(50));
    service.insertText("second");
    ASSERT_EQ(pasted.size(), 1u) << "the second waits for the first to arrive";
    loop->runFor(TextService::restoreDelay);
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(*pasted[0].data("text/plain"), "first");
    EXPECT_EQ(*pasted[1].data("text/plain"), "second");
    EXPECT_EQ(*clipboard->item.data("text/plain"), "second");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->item, previous);
    EXPECT_EQ(std::get<std::string>(*field->propertyValue("AXValue")), "firstsecond");
}

TEST_F(TextServiceTest, TerminalsGetTheShiftedPasteChord) {
    workspace->front = RunningApplication{.pid = 3, .windowClass = "Gnome-terminal", .isTerminal = true};
    service.insertText("make test");
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{KeyMap::keyCodeV, KeyMap::controlFlag | KeyMap::shiftFlag}));
    EXPECT_TRUE(clipboard->selectionWrites.empty());
}

TEST_F(TextServiceTest, XtermFamilyPastesThePrimarySelectionWithShiftInsert) {
    workspace->front = RunningApplication{.pid = 3, .windowClass = "XTerm", .isTerminal = true};
    clipboard->selection = "selected earlier";
    std::optional<std::string> primaryAtPaste;
    keys->onStroke = [&](uint16_t key, uint64_t) {
        primaryAtPaste = clipboard->selection;
        takePaste(key);
    };
    service.insertText("ls **");  // Markdown: the selection gets the plain text
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{ClipboardChords::keyCodeInsert, KeyMap::shiftFlag}));
    ASSERT_NE(clipboard->item.data(ClipboardType::string), nullptr);
    EXPECT_EQ(primaryAtPaste, *clipboard->item.data(ClipboardType::string));

    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->item, previous);
    EXPECT_EQ(clipboard->selection, "selected earlier");

    // Nothing was selected before: the selection is given up again, also across a quick second paste.
    clipboard->selection.reset();
    service.insertText("one");
    service.insertText("two");
    EXPECT_EQ(clipboard->selection, "one");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->selection, "two");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->selection, std::nullopt);
    EXPECT_EQ(clipboard->item, previous);
}

// An editor's text area in a busy application: the first question whether it is editable goes
// unanswered (its role would still be told), later ones are answered.
class BusyEditableElement final : public Accessible {
public:
    std::expected<AccessibleValue, int> propertyValue(std::string_view name) const override {
        if (name == AccessibleProperty::role) return AccessibleValue(std::string("AXTextArea"));
        if (name != AccessibleProperty::editable) return std::unexpected(AccessibleError::attributeUnsupported);
        if (editableAsked++ == 0) return std::unexpected(AccessibleError::cannotComplete);
        return AccessibleValue(true);
    }

private:
    mutable int editableAsked = 0;
};

// What the focus takes is asked from the stop key on, while the words are transcribed: where the
// tree no longer answers at the paste (a busy browser), that answer decides what a read means.
// A question the application left unanswered is asked again, not taken for an answer.
TEST_F(TextServiceTest, WhatTheFocusTakesIsAskedFromTheStopKey) {
    using Kind = InsertionOutcome::Kind;
    const auto editable = editableArea();
    struct Case {
        const char* name;
        AccessiblePtr atStop;
        Kind kind;
        int unanswered = 0;  // questions about the focus the application leaves unanswered first
    };
    const Case cases[] = {
        {"a page without a text field", ofFront(test::FakeElement::make("AXWebArea")), Kind::leftOnClipboard},
        {"an editable field", editable, Kind::inserted},
        {"an editable field of a busy application", std::make_shared<BusyEditableElement>(), Kind::inserted},
        {"an editable field of an application too busy to name it", editable, Kind::inserted, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->item = previous;
        clipboard->reads = 0;
        context->focused = c.atStop;
        context->focusUnanswered = c.unanswered;
        service.expectText();
        context->focused = nullptr;
        std::optional<InsertionOutcome> outcome;
        service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        clipboard->reads = 1;
        loop->runFor(TextService::readSettleLimit + 1s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind) << outcome->reason;
        if (c.kind == Kind::inserted) EXPECT_EQ(clipboard->item, previous);
        else EXPECT_EQ(*clipboard->string(), "Hello there.");
    }
}

// An application that reads the text but answers the tree only seconds later (an editor at its
// own work, or a window that ran again after a stop nothing saw, where the desktop names no
// window): its answer is waited for, up to the target's limit from its read, and decides; one
// that never answers in that time leaves the outcome unknown.
TEST_F(TextServiceTest, AFocusToldSecondsAfterTheReadStillDecides) {
    using Kind = InsertionOutcome::Kind;
    struct Case {
        const char* name;
        std::chrono::milliseconds readAfter;  // after the keys
        std::chrono::milliseconds busyFor;    // from the read, counted in the watch's looks, one each poll
        Kind kind;
        // After it is busy, the tree shows no focus for a while (a window that ran again sorts out
        // its focus behind its backlog), then the field.
        std::chrono::milliseconds noFocusFor = 0ms;
    };
    const Case cases[] = {
        {"busy for 2.5 s", 0ms, 2500ms, Kind::inserted},
        {"busy past the target's limit", 0ms, PasteVerdict::targetWaitLimit + 4s, Kind::unconfirmed},
        {"reads 4 s after the keys, then busy for 4 s", 4s, 4s, Kind::inserted},
        {"reads 4 s after the keys, then busy past the target's limit", 4s, PasteVerdict::targetWaitLimit + 2s,
         Kind::unconfirmed},
        {"busy for 1 s, then no focus for 2 s", 0ms, 1s, Kind::inserted, 2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->item = previous;
        clipboard->reads = 0;
        keys->onStroke = [&](uint16_t, uint64_t) {
            if (c.readAfter == 0ms) clipboard->reads = 1;
        };
        context->focused = c.noFocusFor > 0ms ? nullptr : editableArea();
        // The question before the keys goes unanswered too; the watch asks only after the read.
        context->focusUnanswered = 1 + static_cast<int>(c.busyFor / TextService::restoreReadPollInterval);
        std::optional<InsertionOutcome> outcome;
        service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        ASSERT_EQ(keys->strokes.size(), 1u);
        keys->strokes.clear();
        if (c.readAfter > 0ms) {
            loop->runFor(c.readAfter);
            ASSERT_FALSE(outcome);
            clipboard->reads = 1;
        }
        if (c.noFocusFor > 0ms) {
            loop->runFor(c.busyFor + c.noFocusFor);
            ASSERT_FALSE(outcome) << "a tree that showed no focus for a moment decided";
            context->focused = editableArea();
        }
        loop->runFor(PasteVerdict::targetWaitLimit + TextService::readSettleLimit + 1s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind) << outcome->reason;
        if (c.kind == Kind::inserted) EXPECT_EQ(clipboard->item, previous);
        else EXPECT_EQ(*clipboard->string(), "Hello there.");
        context->focusUnanswered = 0;
    }
}

// A text the window never took stays on the clipboard, where the user is told it is; the next
// insertion puts that text back after its own paste, not what was copied before the first.
TEST_F(TextServiceTest, ATextLeftOnTheClipboardIsWhatTheNextInsertionPutsBack) {
    // A window that takes no text and shows nothing (a message box): no read, no field.
    context->focused = nullptr;
    clipboard->reads = 0;
    keys->onStroke = {};
    std::vector<InsertionOutcome> outcomes;
    auto record = [&](const InsertionOutcome& o) { outcomes.push_back(o); };
    service.insertText("first", record);
    loop->runFor(TextService::readWaitLimit + 100ms);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, InsertionOutcome::Kind::leftOnClipboard);
    EXPECT_EQ(*clipboard->string(), "first");
    // The next dictation goes into a field, which reads it.
    context->focused = field;
    keys->onStroke = [this](uint16_t key, uint64_t) {
        takePaste(key);
        ++clipboard->reads;
    };
    service.insertText("second", record);
    loop->runFor(1s);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].kind, InsertionOutcome::Kind::inserted);
    EXPECT_EQ(*clipboard->string(), "first");
}

// A copy the user makes between the program's write and its keys (the keys wait for a menu that
// holds the keyboard) stays: the keys do not go out, nothing is put back over it, and the outcome
// says the text was not pasted.
TEST_F(TextServiceTest, ACopyBeforeThePasteKeysStays) {
    keys->heldElsewhere = true;
    std::optional<InsertionOutcome> outcome;
    service.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
    const ClipboardItem copied = textItem("copied meanwhile");
    clipboard->externalCopy(copied);
    keys->heldElsewhere = false;
    loop->runFor(TextService::keyboardWaitInterval + TextService::menuFocusReturnLimit);
    EXPECT_TRUE(keys->strokes.empty());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::notInserted) << outcome->reason;
    EXPECT_EQ(clipboard->item, copied);
}

// Texts dictated while the window does not run (stopped, or busy) go to the clipboard one at a
// time, each once the one before was read: the keys queued in the window paste each text once, in
// order, when it runs again.
TEST_F(TextServiceTest, TextsQueuedAgainstAWindowThatDoesNotRunArePastedOnceEachInOrder) {
    clipboard->reads = 0;
    std::vector<uint16_t> queued;
    keys->onStroke = [&](uint16_t key, uint64_t) { queued.push_back(key); };
    // The window runs: it takes each paste queued in it, reading the clipboard as it is then.
    auto run = [&] {
        for (const uint16_t key : std::exchange(queued, {})) {
            takePaste(key);
            ++clipboard->reads;
        }
    };
    std::vector<InsertionOutcome> outcomes;
    auto record = [&](const InsertionOutcome& o) { outcomes.push_back(o); };
    service.insertText("first", record);
    service.insertText("second", record);
    loop->runFor(3s);
    EXPECT_EQ(queued.size(), 1u) << "the second's keys wait for the first's read";
    run();
    loop->runFor(1s);
    run();
    loop->runFor(1s);
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(*pasted[0].data(ClipboardType::string), "first");
    EXPECT_EQ(*pasted[1].data(ClipboardType::string), "second");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].kind, InsertionOutcome::Kind::inserted);
    EXPECT_EQ(outcomes[1].kind, InsertionOutcome::Kind::inserted);
    EXPECT_EQ(clipboard->item, previous);
}

// A window that cannot be told (a desktop that names none) may be a terminal, where Ctrl+V is a
// control byte: the paste uses Shift+Insert with the text on both selections, and a text left on
// the clipboard names those keys.
TEST_F(TextServiceTest, AWindowThatCannotBeToldGetsShiftInsert) {
    workspace->front.reset();
    clipboard->selection = "selected earlier";
    service.insertText("make test");
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{ClipboardChords::keyCodeInsert, KeyMap::shiftFlag}));
    EXPECT_EQ(clipboard->selectionWrites.front(), "make test");
    loop->runFor(TextService::restoreDelay);
    EXPECT_EQ(clipboard->item, previous);
    EXPECT_EQ(clipboard->selection, "selected earlier");

    keys->posts = false;
    std::optional<InsertionOutcome> outcome;
    service.insertText("make test", [&](const InsertionOutcome& o) { outcome = o; });
    loop->runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::leftOnClipboard);
    EXPECT_EQ(outcome->pasteKeys, "Shift+Insert");
}

// Questions to other programs that never answer (a stopped target, a hung clipboard owner) hold the
// insertion only until their deadlines; their late answers change nothing. Questions that are
// answered later go on in the order asked: an insertion asked for while another waits for its
// answers starts after that one sent its keys.
class UnansweredQuestionsTest : public TextServiceTest {
protected:
    std::vector<std::function<void()>> questions;  // asked, not yet answered
    TextService held{context, clipboard, rich, keys, workspace, config, logger,
                     [this](std::function<void()> question) { questions.push_back(std::move(question)); }};
};

TEST_F(UnansweredQuestionsTest, HoldTheInsertionOnlyUntilTheirDeadlines) {
    clipboard->reads = 0;
    std::vector<InsertionOutcome> outcomes;
    held.insertText("Hello there.", [&](const InsertionOutcome& o) { outcomes.push_back(o); });
    EXPECT_TRUE(pasted.empty()) << "nothing before the answers";
    // The front application: no answer. The window cannot be told, so the keys are the ones that
    // paste in applications and terminals alike, with the text on both selections.
    loop->runFor(TextService::fieldQuestionLimit);
    EXPECT_TRUE(pasted.empty());
    EXPECT_EQ(*clipboard->string(), "Hello there.") << "written once the first deadline passed";
    EXPECT_EQ(clipboard->selection, "Hello there.");
    loop->runFor(TextService::fieldQuestionLimit);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(keys->strokes[0], (std::pair<uint16_t, uint64_t>{ClipboardChords::keyCodeInsert, KeyMap::shiftFlag}));
    // Late answers are dropped: running them now changes nothing.
    for (auto& question : std::exchange(questions, {})) question();
    loop->runUntilIdle();
    EXPECT_EQ(pasted.size(), 1u);
    // The application reads the text; the field question after it has no answer either, so
    // nothing tells what took it: the text stays on the clipboard and the outcome says so.
    clipboard->reads = 1;
    // (Each look waits out its question's deadline: the re-asks, which go on up to the target's
    // limit while the focus question goes unanswered, take that much longer.)
    loop->runFor(std::chrono::seconds(60));
    questions.clear();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, InsertionOutcome::Kind::unconfirmed);
    EXPECT_EQ(outcomes[0].pasteKeys, "Shift+Insert");
    EXPECT_EQ(*clipboard->string(), "Hello there.");
}

// The question about the focused field answered only after the keys went out (a busy field): the
// answer still tells the field's text before the paste while the field has not read the text yet,
// so the earlier content waits for the field to show the text here too.
TEST_F(UnansweredQuestionsTest, AFieldAnsweredAfterTheKeysMustStillShowTheText) {
    for (const bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "the field shows the text" : "the field never shows the text");
        auto busyField = test::FakeElement::text("AXTextField", "before", 6);
        busyField->attributes["AXEditable"] = true;
        context->focused = busyField;
        clipboard->item = previous;
        clipboard->reads = 0;
        keys->onStroke = {};
        auto answerNext = [&] {
            auto question = std::move(questions.front());
            questions.erase(questions.begin());
            question();
            loop->runUntilIdle();
        };
        std::optional<InsertionOutcome> outcome;
        held.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
        answerNext();  // the front application and the clipboard, in time
        ASSERT_EQ(questions.size(), 1u) << "the focused field's question";
        loop->runFor(TextService::fieldQuestionLimit);
        ASSERT_EQ(keys->strokes.size(), 1u) << "the keys go out at the question's deadline";
        keys->strokes.clear();
        answerNext();  // late
        clipboard->reads = 1;
        for (auto waited = 0ms; waited < 3s && !outcome; waited += TextService::restoreReadPollInterval) {
            loop->runFor(TextService::restoreReadPollInterval);
            while (!questions.empty()) answerNext();
        }
        EXPECT_FALSE(outcome) << "decided before the field could show the text";
        EXPECT_EQ(*clipboard->string(), "Hello there.");
        if (shows) busyField->attributes["AXValue"] = std::string("beforeHello there.");
        for (auto waited = 0ms; waited < TextService::arrivalWaitLimit + 1s; waited += TextService::restoreReadPollInterval) {
            loop->runFor(TextService::restoreReadPollInterval);
            while (!questions.empty()) answerNext();
        }
        ASSERT_TRUE(outcome);
        if (shows) {
            EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::inserted) << outcome->reason;
            EXPECT_EQ(clipboard->item, previous);
        } else {
            EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::unconfirmed) << outcome->reason;
            EXPECT_EQ(*clipboard->string(), "Hello there.");
        }
    }
}

TEST_F(UnansweredQuestionsTest, AnInsertionAskedMeanwhileWaitsForTheEarlierOnesKeys) {
    std::vector<std::string> order;
    held.insertText("first", [&](const InsertionOutcome&) { order.push_back("first told"); });
    held.insertText("second", [&](const InsertionOutcome&) { order.push_back("second told"); });
    keys->onStroke = [&](uint16_t key, uint64_t) {
        order.push_back(*clipboard->string());
        takePaste(key);
    };
    ASSERT_EQ(questions.size(), 1u) << "the second waits without asking";
    // Answer every question as it comes, in order.
    while (!questions.empty()) {
        auto question = std::move(questions.front());
        questions.erase(questions.begin());
        question();
        loop->runUntilIdle();
    }
    // The first arrives (its field shows it), then the second is pasted.
    for (int step = 0; step < 10; ++step) {
        loop->runFor(TextService::restoreReadPollInterval);
        while (!questions.empty()) {
            auto question = std::move(questions.front());
            questions.erase(questions.begin());
            question();
            loop->runUntilIdle();
        }
    }
    // The first is pasted and decided before the second goes to the clipboard.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "first");
    EXPECT_EQ(order[1], "first told");
    EXPECT_EQ(order[2], "second");
    EXPECT_EQ(clipboard->item, previous) << "the user's content, not the first text, comes back";
}

// A browser's tree answers seconds late: the question asked at the stop key waits for it, and so
// does the decision; a read by a page without a text field is no paste.
TEST_F(UnansweredQuestionsTest, TheDecisionWaitsForTheStopKeysLateAnswer) {
    clipboard->reads = 0;
    held.expectText();
    ASSERT_EQ(questions.size(), 1u);
    auto targetQuestion = std::move(questions.front());
    questions.clear();
    context->focused = nullptr;  // at the paste, the tree answers nothing
    std::optional<InsertionOutcome> outcome;
    held.insertText("Hello there.", [&](const InsertionOutcome& o) { outcome = o; });
    auto answerAll = [&] {
        while (!questions.empty()) {
            auto question = std::move(questions.front());
            questions.erase(questions.begin());
            question();
            loop->runUntilIdle();
        }
    };
    answerAll();
    ASSERT_EQ(keys->strokes.size(), 1u);
    clipboard->reads = 1;
    for (int step = 0; step < 40; ++step) {
        loop->runFor(TextService::restoreReadPollInterval);
        answerAll();
    }
    EXPECT_FALSE(outcome) << "decided before the late answer";
    EXPECT_EQ(*clipboard->string(), "Hello there.");
    context->focused = ofFront(test::FakeElement::make("AXWebArea"));
    targetQuestion();
    for (int step = 0; step < 4; ++step) {
        loop->runFor(TextService::restoreReadPollInterval);
        answerAll();
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, InsertionOutcome::Kind::leftOnClipboard) << outcome->reason;
    EXPECT_EQ(*clipboard->string(), "Hello there.");
}

}  // namespace
}  // namespace zd
