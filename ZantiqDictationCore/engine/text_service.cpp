#include "engine/text_service.h"
#include "runtime/text_encoding.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <deque>
#include <set>
#include <string_view>

#include "foundation/logger_protocol.h"
#include "engine/markdown_document.h"
#include "engine/pasted_forms.h"
#include "platform/clipboard_chords.h"
#include "platform/key_map.h"
#include "runtime/call_budget.h"
#include "runtime/task_queue.h"
#include "runtime/thread_assert.h"

namespace zd {
namespace {

constexpr std::array<std::string_view, 5> kHTMLMarkers = {"<html", "<p>", "<body>", "<li", "<meta"};
constexpr std::array<std::string_view, 9> kMarkdownMarkers = {"# ", "## ", "### ", "```", "**", "* ", "- ", "`", "["};

void logError(LoggerProtocol& logger, const std::string& message) { logger.error(message, LogCategory::ui); }

// Broken byte sequences become U+FFFD.
std::string repairedUTF8(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUTF8String(out);
    return out;
}

ClipboardItem plainItem(const std::string& text) {
    ClipboardItem item;
    item.setData(ClipboardType::string, text);
    return item;
}

void logInfo(LoggerProtocol& logger, const std::string& message) { logger.info(message, LogCategory::ui); }

// The text of an editable element as the accessibility tree shows it; none when it shows none.
std::optional<std::string> editableText(const AccessiblePtr& element) {
    if (!element) return std::nullopt;
    const auto editable = element->propertyValue(AccessibleProperty::editable);
    if (!editable || !std::holds_alternative<bool>(*editable) || !std::get<bool>(*editable)) return std::nullopt;
    auto value = element->propertyValue(AccessibleProperty::value);
    if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(std::move(*value));
}

// Whether nothing of `text` would show: it holds only white space and invisible format
// characters (a byte order mark, zero-width spaces).
bool showsNothing(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (!u_isUWhiteSpace(c) && u_charType(c) != U_FORMAT_CHAR) return false;
        i += U16_LENGTH(c);
    }
    return true;
}

// Whether the accessibility tree shows the focus on something that takes no text (a link, a page
// that is not editable, a button): keys sent there paste nowhere, whatever the application reads.
bool focusTakesNoText(const AccessiblePtr& element) {
    if (!element) return false;
    const auto editable = element->propertyValue(AccessibleProperty::editable);
    if (editable && std::holds_alternative<bool>(*editable) && std::get<bool>(*editable)) return false;
    const auto role = element->propertyValue(AccessibleProperty::role);
    if (!role || !std::holds_alternative<std::string>(*role)) return false;
    static const std::set<std::string> kNoText{"AXLink",     "AXWebArea",   "AXButton", "AXStaticText", "AXImage",
                                               "AXCheckBox", "AXRadioButton", "AXMenuItem", "AXTable", "AXList"};
    return kNoText.contains(std::get<std::string>(*role));
}

// A renderer for the text with the spacing setting of the application with that identifier.
MarkdownService markdownServiceFor(ConfigManager* config, const std::string& markdown,
                                   const std::optional<std::string>& identifier) {
    bool spacing = false;
    if (config) {
        auto value = config->get("markdown.apps.{" + identifier.value_or("") + "}.add_spacing_after_elements");
        spacing = value ? value->asBool().value_or(false) : false;
    }
    return MarkdownService(markdown, spacing);
}

// Whether the paste into that application may go through the primary selection: where it pastes
// from there, or where Shift+Insert may stand in for its paste keys (a terminal).
bool mayPastePrimary(const std::optional<RunningApplication>& front) {
    const ClipboardChords chords = ClipboardChords::forApplication(front);
    return chords.pastesPrimarySelection || chords.family != ClipboardChords::Family::application;
}

}  // namespace

// The content to put back once the paste is done. A second insertion before the first restore ran
// must put back the user's content, not the first insertion's text, so the pending content is kept
// here and only the newest insertion's restore runs.
struct TextService::RestoreState {
    std::optional<ClipboardItem> pending;
    // The clipboard's change count right after the pending insertion's write, and its text.
    long countAfterWrite = 0;
    std::optional<std::string> offeredText;
    // Set once an insertion put its text on the primary selection too: what was there before.
    std::optional<std::optional<std::string>> pendingSelection;
    unsigned long generation = 0;
    // Whether an insertion is on its way to its paste keys; the insertions asked for meanwhile,
    // in order.
    bool preparing = false;
    std::deque<std::shared_ptr<Paste>> waiting;
};

// What an insertion learns from other programs before its write. The clipboard's part is read on
// the worker when the clipboard may be used there, else on the main thread.
struct TextService::Before {
    // What the pending restore looked like when the questions were asked: the answers hold only
    // while it still does.
    bool hadPending = false, hadPendingSelection = false;
    long pendingCount = 0;
    std::optional<RunningApplication> front;
    std::optional<std::string> identifier;  // for the Markdown setting
    bool clipboardRead = false;
    bool changedSincePending = false;  // the user copied something since the pending insertion
    std::optional<ClipboardItem> readable;
    std::optional<std::optional<std::string>> selection;
};

// What a step of the restore needs to know from other programs: the focused field's text now and
// whether the focus is on something that takes no text (when `field` was asked), whether another
// program changed the clipboard, and whether the primary selection still holds the text.
struct TextService::Look {
    std::optional<std::string> fieldText;
    bool focusTakesNoText = false;
    bool changedByAnother = false;
    bool selectionHoldsText = false;
};

// One insertion from its write to its outcome.
struct TextService::Paste {
    std::shared_ptr<RestoreState> state;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<KeyPoster> keyPoster;
    std::shared_ptr<ContextServiceProtocol> context;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<RichText> richText;
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<LoggerProtocol> logger;
    Asker asker;
    std::string text;              // what is to be pasted, without control characters
    unsigned long generation = 0;
    ClipboardChords chords;
    ClipboardItem item;
    std::string plain;             // the text as the primary selection and plain readers get it
    bool earlierUnreadable = false;  // the clipboard's owner did not answer: nothing to put back
    long countAfterWrite = 0;      // the clipboard's change count right after the write
    long readsBefore = 0, lastReads = 0;
    std::chrono::milliseconds waited{0}, lastReadAt{0}, heldKeysWaited{0};
    // How long the keys wait for a focused field to show again (after the desktop's question, or
    // a menu that held the keyboard).
    std::chrono::milliseconds focusWaitLimit = TextService::focusReturnLimit;
    // The focused field and its text right before the paste keys, where the accessibility tree
    // shows them.
    AccessiblePtr field;
    std::optional<std::string> fieldTextBefore;
    std::optional<std::chrono::milliseconds> firstReadAt;
    bool reported = false;
    bool preludeOver = false;
    Completion done;

    bool current() const { return state->generation == generation; }
    // Whether the clipboard may be read off the main thread.
    bool clipboardOffMain() const { return clipboard->usableFromAnyThread(); }
    // The reads of the marked application: of the primary selection where it pastes from there,
    // and of the clipboard too where Shift+Insert stands in (some terminals paste either on it).
    long reads() const {
        const long clipboardReads = clipboard->readCount(Selection::clipboard);
        if (!chords.pastesPrimarySelection) return clipboardReads;
        const long primary = clipboard->readCount(Selection::primary);
        if (primary < 0) return primary;
        return chords.family == ClipboardChords::Family::xterm || clipboardReads < 0 ? primary : primary + clipboardReads;
    }
    // Whether another program put something else on the clipboard since the write.
    bool changedByAnother() const {
        const std::string* text = item.data(ClipboardType::string);
        return changedSince(*clipboard, countAfterWrite, text ? std::optional<std::string>(*text) : std::nullopt);
    }
    // The same for any write: the change count after it and the text it offered.
    static bool changedSince(Clipboard& clipboard, long countAfterWrite, const std::optional<std::string>& text) {
        if (clipboard.generation() == countAfterWrite || !clipboard.heldByAnotherProgram()) return false;
        return !text || clipboard.string() != *text;
    }
};

namespace {

// Runs `question` through `asker` and hands its answer to `answer` on the main thread; none when
// no answer came within `limit` (a late one is dropped with a log line naming `what`). Asked on
// the main thread. The question's calls into the accessibility tree share one budget of `limit`.
template <class T>
void askOffMain(const TextService::Asker& asker, std::shared_ptr<LoggerProtocol> logger, std::chrono::milliseconds limit,
                const char* what,
                std::function<T()> question, std::function<void(std::optional<T>)> answer) {
    ZD_ASSERT_MAIN_THREAD();
    auto answered = std::make_shared<bool>(false);  // read and written on the main thread only
    const auto asked = std::chrono::steady_clock::now();
    asker([answered, answer, question = std::move(question), limit, what, asked, logger]() mutable {
        std::optional<T> value;
        {
            CallBudget budget(limit);
            value = question();
        }
        auto hand = [answered, answer, value = std::move(value), what, asked, logger]() mutable {
            if (*answered) {
                const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - asked);
                logInfo(*logger, std::string("The answer about ") + what + " came " + std::to_string(late.count()) +
                        " ms after the question, too late; it is dropped.");
                return;
            }
            *answered = true;
            answer(std::move(value));
        };
        if (TaskQueue::isMainThread()) hand();
        else TaskQueue::mainLoop()->post(std::move(hand));
    });
    if (*answered) return;
    TaskQueue::mainLoop()->postAfter(limit, [answered, answer, limit, what, logger = std::move(logger)] {
        if (*answered) return;
        *answered = true;
        logError(*logger, std::string("No answer about ") + what + " within " + std::to_string(limit.count()) +
                 " ms; the paste goes on without it.");
        answer(std::nullopt);
    });
}

}  // namespace

TextService::Asker TextService::inPlace() {
    return [](std::function<void()> question) { question(); };
}

TextService::TextService(std::shared_ptr<ContextServiceProtocol> contextService, std::shared_ptr<Clipboard> clipboard,
                         std::shared_ptr<RichText> richText, std::shared_ptr<KeyPoster> keyPoster,
                         std::shared_ptr<Workspace> workspace, std::shared_ptr<ConfigManager> config,
                         std::shared_ptr<LoggerProtocol> logger, Asker asker)
    : contextService_(std::move(contextService)),
      clipboard_(std::move(clipboard)),
      richText_(std::move(richText)),
      keyPoster_(std::move(keyPoster)),
      workspace_(std::move(workspace)),
      config_(std::move(config)),
      logger_(std::move(logger)),
      restoreState_(std::make_shared<RestoreState>()),
      asker_(std::move(asker)) {
    if (!asker_) {
        // One question at a time, in order: a question that hangs past its deadline holds back
        // only the questions of this service, each of which has its own deadline on the main thread.
        auto queue = TaskQueue::serial("com.zantiqdictation.text-questions");
        asker_ = [queue](std::function<void()> question) { queue->post(std::move(question)); };
    }
}

TextService::TextKind TextService::detectTextKind(const std::string& text) {
    // Trimming cannot change whether a marker occurs, so only the case is folded.
    std::string folded;
    icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(folded);
    for (auto marker : kHTMLMarkers) {
        if (folded.find(marker) != std::string::npos) return TextKind::html;
    }
    return containsMarkdownMarker(text) ? TextKind::markdown : TextKind::plainText;
}

bool TextService::containsMarkdownMarker(const std::string& text) {
    for (auto marker : kMarkdownMarkers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

MarkdownService TextService::makeMarkdownService(const std::string& markdown) {
    return makeMarkdownService(markdown, contextService_ ? contextService_->getAppIdentifier() : std::nullopt);
}

MarkdownService TextService::makeMarkdownService(const std::string& markdown,
                                                 const std::optional<std::string>& identifier) {
    return markdownServiceFor(config_.get(), markdown, identifier);
}

std::string TextService::withoutControlCharacters(const std::string& text) {
    // C0 controls but tab and line feed, DEL and C1: in a terminal they are keys (an interrupt, a
    // suspend, an Enter, an escape sequence), even inside a bracketed paste.
    return PastedForms::plain(text);
}

void TextService::insertText(const std::string& dictated, Completion done) {
    ZD_ASSERT_MAIN_THREAD();
    if (dictated.empty() || !clipboard_) {
        if (done) done(InsertionOutcome::inserted());
        return;
    }
    // No key the user did not speak goes out with the text, whatever the target.
    const std::string text = withoutControlCharacters(dictated);
    if (text.size() != dictated.size()) logInfo(*logger_, "Control characters were removed from the text before the paste.");
    if (showsNothing(text)) {
        logInfo(*logger_, "The text holds nothing visible; nothing is pasted.");
        if (done) done(InsertionOutcome::notInserted("The text held nothing visible to paste."));
        return;
    }
    auto paste = std::make_shared<Paste>();
    paste->state = restoreState_;
    paste->clipboard = clipboard_;
    paste->keyPoster = keyPoster_;
    paste->context = contextService_;
    paste->workspace = workspace_;
    paste->richText = richText_;
    paste->config = config_;
    paste->logger = logger_;
    paste->asker = asker_;
    paste->text = text;
    paste->done = std::move(done);
    if (restoreState_->preparing) {
        restoreState_->waiting.push_back(std::move(paste));
        return;
    }
    restoreState_->preparing = true;
    start(std::move(paste));
}

void TextService::start(std::shared_ptr<Paste> paste) {
    ZD_ASSERT_MAIN_THREAD();
    const RestoreState& state = *paste->state;
    Before asked;
    asked.hadPending = state.pending.has_value();
    asked.hadPendingSelection = state.pendingSelection.has_value();
    asked.pendingCount = state.countAfterWrite;
    const std::optional<std::string> offeredText = state.offeredText;
    const bool markdown = detectTextKind(paste->text) == TextKind::markdown;
    const bool clipboardOffMain = paste->clipboardOffMain();
    askOffMain<Before>(
        paste->asker, paste->logger, clipboardOffMain ? clipboardReadLimit : fieldQuestionLimit,
        "the front application and the clipboard's content",
        [asked, offeredText, markdown, clipboardOffMain, workspace = paste->workspace, context = paste->context,
         clipboard = paste->clipboard]() mutable {
            Before before = asked;
            before.front = workspace ? workspace->activeApplication() : std::nullopt;
            if (markdown && context) before.identifier = context->getAppIdentifier();
            if (clipboardOffMain) {
                // While an earlier insertion's restore is pending, the clipboard holds that
                // insertion's text; what must come back is what the user had before it. Unless the
                // user copied something since: that is what the clipboard holds now, and what
                // comes back.
                before.changedSincePending =
                    before.hadPending && Paste::changedSince(*clipboard, before.pendingCount, offeredText);
                const bool fresh = !before.hadPending || before.changedSincePending;
                // Content whose owner does not answer cannot be read, so it cannot be put back
                // either; the text then stays on the clipboard after the paste.
                if (fresh) before.readable = clipboard->readableContents();
                if (mayPastePrimary(before.front) && (!before.hadPendingSelection || before.changedSincePending))
                    before.selection = clipboard->selectionString();
                before.clipboardRead = true;
            }
            return before;
        },
        [paste, asked](std::optional<Before> answer) {
            const RestoreState& now = *paste->state;
            // The earlier insertion's restore ran while the questions were out: they are asked
            // again, of the clipboard as it is now.
            if (now.pending.has_value() != asked.hadPending || now.countAfterWrite != asked.pendingCount ||
                now.pendingSelection.has_value() != asked.hadPendingSelection) {
                start(paste);
                return;
            }
            if (!answer) {
                answer = asked;
                // Without an answer nothing is known of the clipboard: its content is not put back.
                answer->clipboardRead = paste->clipboardOffMain();
            }
            write(paste, std::move(*answer));
        });
}

void TextService::write(std::shared_ptr<Paste> paste, Before before) {
    ZD_ASSERT_MAIN_THREAD();
    RestoreState& state = *paste->state;
    Clipboard& clipboard = *paste->clipboard;
    if (!before.clipboardRead) {
        // A clipboard of the main thread only is read here, as it always was.
        before.changedSincePending =
            before.hadPending && Paste::changedSince(clipboard, state.countAfterWrite, state.offeredText);
        if (!before.hadPending || before.changedSincePending) before.readable = clipboard.readableContents();
        if (mayPastePrimary(before.front) && (!before.hadPendingSelection || before.changedSincePending))
            before.selection = clipboard.selectionString();
    }
    if (before.changedSincePending) {
        state.pending.reset();
        state.pendingSelection.reset();
    }
    const std::optional<ClipboardItem> readable = state.pending ? state.pending : before.readable;
    if (!readable)
        logError(*paste->logger, "The clipboard's earlier content could not be read (its owner did not answer); it will not be put "
                 "back after the paste.");
    ClipboardItem previous = readable.value_or(ClipboardItem{});

    const std::string& text = paste->text;
    ClipboardItem item;
    switch (detectTextKind(text)) {
        case TextKind::plainText:
            item = plainItem(text);
            break;
        case TextKind::html:
            item = htmlItem(*paste->logger, paste->richText.get(), text);
            break;
        case TextKind::markdown:
            // A page that cannot be imported still gets pasted, as the Markdown text itself.
            item = markdownItem(*paste->logger, paste->richText.get(), markdownServiceFor(paste->config.get(), text, before.identifier))
                       .value_or(plainItem(text));
            break;
    }
    // The last step, after rendering: a page decodes character references (`&#3;`) into the very
    // characters the text was cleaned of, so every form is cleaned again by its own syntax.
    if (PastedForms::clean(item))
        logInfo(*paste->logger, "Control characters were removed from the text before the paste.");
    // The text is on the clipboard only for the paste: clipboard managers are asked to keep it
    // out of their history.
    item.setData(ClipboardType::passwordManagerHint, "secret");
    item.setData(ClipboardType::copyqHidden, "1");

    paste->chords = ClipboardChords::forApplication(before.front);
    if (paste->keyPoster) {
        const ClipboardChords typeable = paste->chords.typeableBy(*paste->keyPoster);
        if (typeable.paste != paste->chords.paste)
            logInfo(*paste->logger, "The keyboard layout has no key for the paste chord; " + typeable.paste.name() +
                    " pastes instead.");
        paste->chords = typeable;
    }
    paste->plain = item.data(ClipboardType::string) ? *item.data(ClipboardType::string) : text;
    paste->item = std::move(item);
    paste->earlierUnreadable = !readable;
    // This insertion takes over any earlier one's restore.
    paste->generation = ++state.generation;
    state.pending = std::move(previous);
    if (!readable) state.pending.reset();
    if (paste->chords.pastesPrimarySelection && !state.pendingSelection)
        state.pendingSelection = before.selection.value_or(std::nullopt);

    if (!offer(*paste->logger, clipboard, paste->item, paste->chords, paste->plain)) {
        state.pending.reset();
        state.pendingSelection.reset();
        logError(*paste->logger, "Another program kept the clipboard; the text was not pasted.");
        finish(*paste, InsertionOutcome::notInserted("Another program kept the clipboard, so the text could not be pasted."));
        return;
    }
    paste->countAfterWrite = state.countAfterWrite = clipboard.generation();
    if (const std::string* offered = paste->item.data(ClipboardType::string)) state.offeredText = *offered;
    else state.offeredText.reset();
    KeyPoster* keyPoster = paste->keyPoster.get();
    if (keyPoster && !keyPoster->reachesFocusedWindow()) {
        // No keys of ours reach the window that has the keyboard (a Wayland program where only
        // X11 keys can be sent): the text stays on the clipboard, to be pasted by hand.
        state.pending.reset();
        state.pendingSelection.reset();
        logError(*paste->logger, "Synthetic keys cannot reach the focused window; the text is left on the clipboard.");
        finish(*paste, InsertionOutcome::leftOnClipboard("The paste keys cannot reach the window that has the keyboard."));
        return;
    }
    if (keyPoster && keyPoster->keyboardHeldElsewhere()) {
        // Another client holds the keyboard (a desktop menu opened by the same key combination):
        // the paste keys would go to it and the text would be lost. The paste waits until it lets
        // go; if it never does, the text stays on the clipboard.
        logInfo(*paste->logger, "Another window holds the keyboard; the paste waits for it.");
        endPrelude(*paste);
        waitForKeyboard(paste, keyboardWaitLimit / keyboardWaitInterval);
        return;
    }
    postWhenReady(paste);
}

void TextService::endPrelude(Paste& paste) {
    if (paste.preludeOver) return;
    paste.preludeOver = true;
    RestoreState& state = *paste.state;
    if (state.waiting.empty()) {
        state.preparing = false;
        return;
    }
    // The next insertion in line starts; `preparing` stays set for it.
    std::shared_ptr<Paste> next = std::move(state.waiting.front());
    state.waiting.pop_front();
    TaskQueue::mainLoop()->post([next] { start(next); });
}

bool TextService::offer(LoggerProtocol& logger, Clipboard& clipboard, const ClipboardItem& item, const ClipboardChords& chords,
                        const std::string& plain) {
    const ClipboardWrite written = clipboard.writeItem(item);
    if (written.attempts > 1 && written)
        logInfo(logger, "The clipboard was taken at attempt " + std::to_string(written.attempts) +
                ": another program took it at the same moment.");
    if (!written) return false;
    if (!chords.pastesPrimarySelection) return true;
    const ClipboardWrite selected = clipboard.setSelectionString(plain);
    if (selected.attempts > 1 && selected)
        logInfo(logger, "The primary selection was taken at attempt " + std::to_string(selected.attempts) + ".");
    return selected.held;
}

void TextService::waitForKeyboard(std::shared_ptr<Paste> paste, long triesLeft) {
    TaskQueue::mainLoop()->postAfter(keyboardWaitInterval, [paste, triesLeft] {
        if (takenOver(*paste)) return;
        if (paste->keyPoster->keyboardHeldElsewhere()) {
            if (triesLeft > 1) {
                waitForKeyboard(paste, triesLeft - 1);
                return;
            }
            paste->state->pending.reset();
            paste->state->pendingSelection.reset();
            logError(*paste->logger, "The keyboard stayed with another window; the text is left on the clipboard.");
            finish(*paste, InsertionOutcome::leftOnClipboard("Another window kept the keyboard."));
            return;
        }
        if (!paste->keyPoster->ready()) {
            postWhenReady(paste);
            return;
        }
        // The window that had the focus before the menu gets it back a moment after the menu
        // let go of the keyboard: keys sent before then reach no field.
        paste->focusWaitLimit = menuFocusReturnLimit;
        postWhenFocusReturns(paste, std::chrono::milliseconds(0));
    });
}

void TextService::postWhenReady(std::shared_ptr<Paste> paste) {
    if (!paste->keyPoster || paste->keyPoster->ready()) {
        postPaste(paste);
        return;
    }
    // The desktop grants synthetic keys per session and may ask the user first (remote control
    // through its portal): the answer is waited for off the main thread, the text already on the
    // clipboard.
    logInfo(*paste->logger, "The paste keys need the desktop's permission; waiting for it.");
    endPrelude(*paste);
    // The desktop's question takes the keyboard from the field for a while: the keys wait for a
    // focused element to show again (or for the limit, where the tree shows none).
    TaskQueue::workerPool()->post([paste] {
        auto prepared = paste->keyPoster->prepare();
        TaskQueue::mainLoop()->post([paste, prepared = std::move(prepared)] {
            if (takenOver(*paste)) return;
            if (!prepared) {
                paste->state->pending.reset();
                paste->state->pendingSelection.reset();
                logError(*paste->logger, "The paste keys cannot be sent: " + prepared.error() + " The text is left on the clipboard.");
                finish(*paste, InsertionOutcome::leftOnClipboard(prepared.error()));
                return;
            }
            postWhenFocusReturns(paste, std::chrono::milliseconds(0));
        });
    });
}

void TextService::postWhenFocusReturns(std::shared_ptr<Paste> paste, std::chrono::milliseconds waited) {
    // A desktop gives the focus back a moment after its dialog closes, later on a busy machine;
    // keys sent before then reach no field.
    auto goOn = [paste, waited](bool focused) {
        if (takenOver(*paste)) return;
        if (waited >= paste->focusWaitLimit || focused) {
            if (waited > std::chrono::milliseconds(0))
                logInfo(*paste->logger, "The paste keys waited " + std::to_string(waited.count()) +
                        " ms for the focus to come back.");
            postPaste(paste);
            return;
        }
        TaskQueue::mainLoop()->postAfter(focusReturnInterval, [paste, waited] {
            if (takenOver(*paste)) return;
            postWhenFocusReturns(paste, waited + focusReturnInterval);
        });
    };
    if (waited >= paste->focusWaitLimit || !paste->context) {
        goOn(false);
        return;
    }
    askOffMain<bool>(
        paste->asker, paste->logger, fieldQuestionLimit, "the focused element",
        [context = paste->context] { return context->getFocusedUIElement() != nullptr; },
        [goOn](std::optional<bool> focused) { goOn(focused.value_or(false)); });
}

void TextService::postPaste(std::shared_ptr<Paste> paste) {
    ZD_ASSERT_MAIN_THREAD();
    // A modifier the user still holds (the hotkey's Alt, let go a moment after the stop) would be
    // added to the paste chord, which the application then takes for another command or none.
    if (const uint64_t held = paste->keyPoster ? paste->keyPoster->heldModifiers() : 0) {
        if (paste->heldKeysWaited == std::chrono::milliseconds(0))
            logInfo(*paste->logger, KeyMap::modifierNames(held) + " is held down; the paste waits for it to be let go.");
        if (paste->heldKeysWaited < KeyPoster::heldModifiersWaitLimit) {
            paste->heldKeysWaited += KeyPoster::heldModifiersWaitInterval;
            endPrelude(*paste);
            TaskQueue::mainLoop()->postAfter(KeyPoster::heldModifiersWaitInterval, [paste] {
                if (takenOver(*paste)) return;
                postPaste(paste);
            });
            return;
        }
        paste->state->pending.reset();
        paste->state->pendingSelection.reset();
        logError(*paste->logger, KeyMap::modifierNames(held) + " stayed held down; the text is left on the clipboard.");
        finish(*paste, InsertionOutcome::leftOnClipboard("The paste keys were not sent while " + KeyMap::modifierNames(held) +
                                                         " was held down."));
        return;
    }
    // The focused field and its text right before the keys, and (where the clipboard changed
    // since the write) what it offers now.
    struct Field {
        AccessiblePtr element;
        std::optional<std::string> text;
        std::optional<std::string> offered;
        bool offeredRead = false;
    };
    const bool clipboardOffMain = paste->clipboardOffMain();
    askOffMain<Field>(
        paste->asker, paste->logger, fieldQuestionLimit, "the focused field",
        [context = paste->context, clipboard = paste->clipboard, count = paste->countAfterWrite, clipboardOffMain] {
            Field field;
            if (clipboardOffMain && clipboard->generation() != count) {
                field.offered = clipboard->string();
                field.offeredRead = true;
            }
            field.element = context ? context->getFocusedUIElement() : nullptr;
            field.text = editableText(field.element);
            return field;
        },
        [paste](std::optional<Field> field) {
            if (takenOver(*paste)) return;
            if (!field) field.emplace();
            std::optional<std::string> offered;
            if (paste->clipboard->generation() != paste->countAfterWrite) {
                if (field->offeredRead) offered = std::move(field->offered);
                else if (!paste->clipboardOffMain()) offered = paste->clipboard->string();
                // Else the clipboard changed after the question, or the question had no answer:
                // the text is written again.
            }
            postPasteWith(paste, std::move(field->element), std::move(field->text), std::move(offered));
        });
}

void TextService::postPasteWith(std::shared_ptr<Paste> paste, AccessiblePtr field, std::optional<std::string> fieldText,
                                std::optional<std::string> offeredNow) {
    Clipboard& clipboard = *paste->clipboard;
    // Whatever happened since the write (a wait for the keyboard), the keys go out only while the
    // clipboard holds the text: nothing changed it since the write, or another program (a
    // clipboard manager) offers the same text again.
    const std::string* text = paste->item.data(ClipboardType::string);
    const bool stillOffered =
        clipboard.generation() == paste->countAfterWrite || (text && offeredNow && *offeredNow == *text);
    if (!stillOffered) {
        if (!clipboard.writeItem(paste->item)) {
            paste->state->pending.reset();
            paste->state->pendingSelection.reset();
            logError(*paste->logger, "Another program kept the clipboard; the text was not pasted.");
            finish(*paste, InsertionOutcome::notInserted("Another program kept the clipboard, so the text could not be pasted."));
            return;
        }
        paste->countAfterWrite = paste->state->countAfterWrite = clipboard.generation();
    }
    clipboard.expectReadsByFocusedProgram();
    paste->readsBefore = paste->lastReads = paste->reads();
    paste->field = std::move(field);
    paste->fieldTextBefore = std::move(fieldText);
    if (paste->keyPoster && !paste->keyPoster->postKeyStroke(paste->chords.paste.keyCode, paste->chords.paste.flags)) {
        paste->state->pending.reset();
        paste->state->pendingSelection.reset();
        logError(*paste->logger, "The paste keys could not be sent; the text is left on the clipboard.");
        finish(*paste, InsertionOutcome::leftOnClipboard("The paste keys could not be sent."));
        return;
    }
    if (paste->keyPoster) logInfo(*paste->logger, "Paste keys sent: " + paste->chords.paste.name() + ".");
    endPrelude(*paste);
    watchReads(paste);
}

void TextService::look(std::shared_ptr<Paste> paste, bool field, std::function<void(const Look&)> then) {
    ZD_ASSERT_MAIN_THREAD();
    const bool clipboardOffMain = paste->clipboardOffMain();
    // The clipboard's part of the look, on whichever thread may use the clipboard; from values
    // taken on the main thread (the paste's state is the main thread's).
    const std::string* text = paste->item.data(ClipboardType::string);
    auto clipboardPart = [clipboard = paste->clipboard, count = paste->countAfterWrite,
                          text = text ? std::optional<std::string>(*text) : std::nullopt, plain = paste->plain,
                          selection = paste->state->pendingSelection.has_value()](Look& look) {
        look.changedByAnother = Paste::changedSince(*clipboard, count, text);
        look.selectionHoldsText = selection && clipboard->selectionString() == plain;
    };
    if (!field && !clipboardOffMain) {
        Look look;
        clipboardPart(look);
        then(look);
        return;
    }
    askOffMain<Look>(
        paste->asker, paste->logger, clipboardOffMain ? clipboardReadLimit : fieldQuestionLimit, "the focused field and the clipboard",
        [element = field ? paste->field : nullptr, before = field ? paste->fieldTextBefore : std::nullopt, field,
         clipboardOffMain, clipboardPart] {
            Look look;
            if (before) look.fieldText = editableText(element);
            if (field) look.focusTakesNoText = focusTakesNoText(element);
            if (clipboardOffMain) clipboardPart(look);
            return look;
        },
        [clipboardOffMain, clipboardPart, then](std::optional<Look> answer) {
            // Without an answer nothing is known: no change of the field or the clipboard shows.
            Look look = answer.value_or(Look{});
            if (!clipboardOffMain) clipboardPart(look);
            then(look);
        });
}

void TextService::watchReads(std::shared_ptr<Paste> paste) {
    const auto interval = paste->readsBefore < 0 ? restoreDelay : restoreReadPollInterval;
    TaskQueue::mainLoop()->postAfter(interval, [paste, interval] { readsTick(paste, interval); });
}

void TextService::readsTick(std::shared_ptr<Paste> paste, std::chrono::milliseconds interval) {
    ZD_ASSERT_MAIN_THREAD();
    Paste& p = *paste;
    // A later insertion took the clipboard and the restore over: this text arrived only if the
    // application read it by then.
    if (!p.current()) {
        finish(p, p.lastReads > p.readsBefore ? InsertionOutcome::inserted()
                                              : InsertionOutcome::unconfirmed(
                                                    "A later dictation took the clipboard before this text was "
                                                    "known to be pasted."));
        return;
    }
    p.waited += interval;
    // Nothing left to do once the outcome is told and nothing waits to come back. Content that
    // could not be read never waits, but the outcome still has to be found.
    if (!p.state->pending && p.reported) return;
    // A clipboard that cannot tell reads gets its content back after the usual short while;
    // only a field that shows the change tells that the text arrived.
    if (p.readsBefore < 0) {
        look(paste, true, [paste](const Look& look) {
            Paste& p = *paste;
            if (!p.current()) return watchReads(paste);
            restoreClipboard(p, look);
            if (fieldChanged(p, look)) finish(p, InsertionOutcome::inserted());
            else if (look.focusTakesNoText)
                finish(p, InsertionOutcome::unconfirmed("No text field had the keyboard focus."));
            else
                finish(p, InsertionOutcome::unconfirmed(p.fieldTextBefore ? "The text did not appear in the field."
                                                                         : "The program cannot tell whether the "
                                                                           "application took the text."));
        });
        return;
    }
    const long reads = p.reads();
    if (reads != p.lastReads) {
        p.lastReads = reads;
        p.lastReadAt = p.waited;
        if (!p.firstReadAt) p.firstReadAt = p.waited;
    }
    if (reads > p.readsBefore) {
        // Read: the earlier content comes back once the application has asked for every form
        // it wants (a few requests in a row), and no later than the settle limit while reads
        // never pause.
        const auto quiet = p.fieldTextBefore ? restoreDelay : unseenArrivalRestoreDelay;
        if (p.waited - p.lastReadAt < quiet && p.waited - *p.firstReadAt < readSettleLimit) {
            watchReads(paste);
            return;
        }
        look(paste, true, [paste](const Look& look) {
            Paste& p = *paste;
            if (!p.current() || (!p.state->pending && p.reported)) return watchReads(paste);
            // Read, but the field shows no change yet: the application may have read the
            // clipboard without pasting (keys it took for another command).
            if (fieldUnchanged(p, look)) {
                if (p.waited - *p.firstReadAt < arrivalWaitLimit) {
                    watchReads(paste);
                    return;
                }
                p.state->pending.reset();
                p.state->pendingSelection.reset();
                logError(*paste->logger, "The application read the text, but its field did not change; the text is left on the "
                         "clipboard.");
                finish(p, InsertionOutcome::leftOnClipboard("The application read the text, but it did not appear "
                                                            "in the field."));
                return;
            }
            if (p.reported)
                logInfo(*paste->logger, "The application read the pasted text " + std::to_string(p.lastReadAt.count()) +
                        " ms after the paste keys; the earlier clipboard is put back.");
            restoreClipboard(p, look);
            // A page or a link reads the clipboard on the paste keys and drops what it read.
            if (look.focusTakesNoText) {
                logError(*paste->logger, "The application read the text, but no text field had the focus.");
                finish(p, InsertionOutcome::unconfirmed("No text field had the keyboard focus."));
                return;
            }
            // Where neither the field nor the reader can be told (a window without accessibility,
            // a clipboard that counts the compositor's reads too), the read proves nothing.
            if (!p.reported && !p.fieldTextBefore && !p.clipboard->readsTellTheReader()) {
                logError(*paste->logger, "The text was read, but neither its reader nor the field can be told.");
                finish(p, InsertionOutcome::unconfirmed("The program cannot tell whether the application took the "
                                                        "text."));
                return;
            }
            finish(p, InsertionOutcome::inserted());
        });
        return;
    }
    look(paste, false, [paste](const Look& look) {
        Paste& p = *paste;
        if (!p.current() || (!p.state->pending && p.reported)) return watchReads(paste);
        if (look.changedByAnother) {
            p.state->pending.reset();
            p.state->pendingSelection.reset();
            logInfo(*paste->logger, "Another program changed the clipboard before the application read the text; the earlier "
                    "content is not put back.");
            finish(p, InsertionOutcome::notInserted("Another program changed the clipboard before the text was pasted."));
            return;
        }
        if (!p.clipboard->expectedReaderPresent()) {
            p.state->pending.reset();
            p.state->pendingSelection.reset();
            logError(*paste->logger, "The window to paste into is gone; the text is left on the clipboard.");
            finish(p, InsertionOutcome::leftOnClipboard("The window to paste into closed before it took the text."));
            return;
        }
        if (p.waited >= readWaitLimit && !p.reported) {
            logError(*paste->logger, "The application has not read the pasted text; it stays on the clipboard, and the earlier "
                     "content comes back once the application reads it.");
            finish(p, InsertionOutcome::leftOnClipboard("The application did not take the text."));
        }
        if (p.waited >= lateReadLimit) {
            p.state->pending.reset();
            p.state->pendingSelection.reset();
            return;
        }
        watchReads(paste);
    });
}

bool TextService::fieldChanged(const Paste& paste, const Look& look) {
    if (!paste.fieldTextBefore) return false;
    return look.fieldText && *look.fieldText != *paste.fieldTextBefore;
}

bool TextService::fieldUnchanged(const Paste& paste, const Look& look) {
    if (!paste.fieldTextBefore) return false;
    // A field that went away (its window closed) cannot tell.
    return look.fieldText && *look.fieldText == *paste.fieldTextBefore;
}

bool TextService::takenOver(Paste& paste) {
    if (paste.current()) return false;
    finish(paste, InsertionOutcome::notInserted("A later text took its place on the clipboard."));
    return true;
}

void TextService::finish(Paste& paste, InsertionOutcome outcome) {
    endPrelude(paste);
    if (paste.reported) return;
    paste.reported = true;
    if (outcome.kind != InsertionOutcome::Kind::inserted) outcome.pasteKeys = paste.chords.paste.name();
    if (paste.earlierUnreadable)
        outcome.clipboardNote = "The program holding the clipboard did not answer when asked for its content, so "
                                "what you had copied before could not be kept and was not put back.";
    if (paste.done) paste.done(outcome);
}

ClipboardItem TextService::htmlItem(LoggerProtocol& logger, RichText* richText, const std::string& html) {
    if (!isValidUTF8(html)) {
        logError(logger, "Failed to convert HTML to data");
        return plainItem(repairedUTF8(html));
    }
    ClipboardItem item;
    // Targets that read only plain text get the text the page shows, not its markup.
    if (auto rich = attributedString(logger, richText, html)) {
        rich->removeTrailingNewlines();
        item.setData(ClipboardType::string, rich->plainString());
    }
    item.setData(ClipboardType::html, html);
    return item;
}

std::optional<ClipboardItem> TextService::markdownItem(LoggerProtocol& logger, RichText* richText, MarkdownService service) {
    MarkdownDocument document(service.markdown());
    std::string page = service.renderPage(document.root());
    auto rich = attributedString(logger, richText, page);
    if (!rich) return std::nullopt;
    return makeMarkdownClipboardItem(logger, *rich, page, service.markdown());
}

std::unique_ptr<AttributedText> TextService::attributedString(LoggerProtocol& logger, RichText* richText, const std::string& html) {
    std::unique_ptr<AttributedText> rich;
    if (richText && isValidUTF8(html)) rich = richText->importHTML(html);
    if (!rich) logError(logger, "Failed to convert html to attributed string");
    return rich;
}

ClipboardItem TextService::makeMarkdownClipboardItem(LoggerProtocol& logger, AttributedText& attributedString, const std::string& html,
                                                       const std::string& markdown) {
    ClipboardItem item;
    attributedString.removeTrailingNewlines();
    item.setData(ClipboardType::string, attributedString.plainString());
    if (isValidUTF8(html)) {
        item.setData(ClipboardType::html, html);
    } else {
        logError(logger, "Failed to convert HTML to data");
    }
    if (auto rtf = rtfData(attributedString)) {
        item.setData(ClipboardType::rtf, *rtf);
    } else {
        logError(logger, "Failed to convert attributed string to RTF data");
    }
    item.setData(ClipboardType::markdown, markdown);
    return item;
}

std::optional<std::string> TextService::rtfData(const AttributedText& attributedString) {
    return attributedString.rtfData();
}

void TextService::restoreClipboard(Paste& paste, const Look& look) {
    RestoreState& state = *paste.state;
    if (!state.pending) return;
    const ClipboardItem previous = std::move(*state.pending);
    state.pending.reset();
    std::optional<std::optional<std::string>> previousSelection = std::move(state.pendingSelection);
    state.pendingSelection.reset();
    Clipboard& clipboard = *paste.clipboard;
    // What another program put there since (the user's copy) stays.
    if (look.changedByAnother) {
        logInfo(*paste.logger, "Another program changed the clipboard after the paste; the earlier content is not put back.");
        return;
    }
    // Written at once over the text: there is no empty clipboard in between.
    if (previous.empty()) clipboard.clear();
    else if (!clipboard.writeItem(previous))
        logError(*paste.logger, "Another program took the clipboard; the earlier clipboard content was not put back.");
    // The primary selection only while it still holds the text (the user may have selected since).
    if (previousSelection && look.selectionHoldsText) (void)clipboard.setSelectionString(*previousSelection);
}

}  // namespace zd
