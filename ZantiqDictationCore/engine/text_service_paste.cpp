#include "engine/text_service.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/logger_protocol.h"
#include "platform/clipboard_chords.h"
#include "platform/key_map.h"
#include "platform/process_state.h"
#include "runtime/call_budget.h"
#include "runtime/task_queue.h"
#include "runtime/thread_assert.h"

// The paste of one text: its questions before the write, the write, the keys, and the watch that
// decides from evidence whether the text arrived and whether the earlier clipboard comes back.
namespace zd {
namespace {

void logError(LoggerProtocol& logger, const std::string& message) { logger.error(message, LogCategory::ui); }
void logInfo(LoggerProtocol& logger, const std::string& message) { logger.info(message, LogCategory::ui); }

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
}

bool isEditable(const AccessiblePtr& element) {
    if (!element) return false;
    const auto editable = element->propertyValue(AccessibleProperty::editable);
    return editable && std::holds_alternative<bool>(*editable) && std::get<bool>(*editable);
}

// The text of an editable element as the accessibility tree shows it; none when it shows none.
std::optional<std::string> editableText(const AccessiblePtr& element) {
    if (!isEditable(element)) return std::nullopt;
    auto value = element->propertyValue(AccessibleProperty::value);
    if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
    return std::get<std::string>(std::move(*value));
}

// Whether the element belongs to the window that has the keyboard: the window manager or the
// compositor names that window, and the element is of its process. Where the focused window has
// no accessibility (a terminal without it) or cannot be told (a compositor that names no native
// window), the tree may still name a focused element: one that another program keeps in a window
// in the background.
bool ofFocusedWindow(const Accessible& element, const std::optional<RunningApplication>& front) {
    if (!front || front->pid <= 0) return false;
    const auto pid = element.propertyValue(AccessibleProperty::pid);
    return pid && std::holds_alternative<long>(*pid) && std::get<long>(*pid) == front->pid;
}

// What the focused element takes, as the accessibility tree shows it: an editable element takes
// text; a link, a page that is not editable, a button take none (keys sent there paste nowhere,
// whatever the application reads), where the element is known to be of the window that has the
// keyboard (`front`); else nothing is known of the focus. None when the tree did not say (no
// element, or no answer).
std::optional<PasteTarget> targetOfElement(const AccessiblePtr& element, const std::optional<RunningApplication>& front) {
    if (!element) return std::nullopt;
    // A busy application that did not answer whether its element is editable has said nothing
    // yet: its role alone would make an editor's text area one that may not take text.
    const auto editable = element->propertyValue(AccessibleProperty::editable);
    if (!editable && editable.error() == AccessibleError::cannotComplete) return std::nullopt;
    if (editable && std::holds_alternative<bool>(*editable) && std::get<bool>(*editable)) return PasteTarget::textField;
    const auto role = element->propertyValue(AccessibleProperty::role);
    if (!role || !std::holds_alternative<std::string>(*role)) return std::nullopt;
    static const std::set<std::string> kNoText{"AXLink",     "AXWebArea",     "AXButton",   "AXStaticText", "AXImage",
                                               "AXCheckBox", "AXRadioButton", "AXMenuItem", "AXTable",      "AXList"};
    if (!kNoText.contains(std::get<std::string>(*role))) return PasteTarget::unknown;
    return ofFocusedWindow(*element, front) ? PasteTarget::noText : PasteTarget::unknown;
}

// A window that takes every paste: a terminal, by its desktop entry or its window class.
bool takesEveryPaste(const std::optional<RunningApplication>& front) {
    return front && (front->isTerminal || ClipboardChords::familyOf(front) != ClipboardChords::Family::application);
}

// Whether the paste into that application may go through the primary selection: where it pastes
// from there, or where Shift+Insert may stand in for its paste keys (a terminal, or a window that
// cannot be told).
bool mayPastePrimary(const std::optional<RunningApplication>& front) {
    if (!front) return true;
    const ClipboardChords chords = ClipboardChords::forApplication(front);
    return chords.pastesPrimarySelection || chords.family != ClipboardChords::Family::application;
}

}  // namespace

// What the focused window takes, asked from the stop key on while the words are transcribed and
// the service answers: the answer may come seconds later (a busy browser's accessibility tree)
// and still decide the paste. Written by the worker that asks, read on the main thread.
struct TextService::TargetQuestion {
    // The paste it was asked for is decided: a question still going on (a busy application asked
    // again) ends at its next try.
    std::atomic<bool> unneeded{false};
    std::mutex mutex;
    bool settled = false;
    PasteTarget target = PasteTarget::unknown;
    std::optional<RunningApplication> front;
};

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
    // Whether an insertion holds the line: it is on its way to its paste keys, or its keys went
    // out and the target has not read the text yet (keys queued in a window that does not run
    // would paste whatever the clipboard holds when it runs again). The insertions asked for
    // meanwhile, in order.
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

// What a look during the watch learns from other programs: the focused field's text now and what
// the focused element takes (when `field` was asked), whether another program changed the
// clipboard, and whether the primary selection still holds the text.
struct TextService::Look {
    std::optional<std::string> fieldText;
    std::optional<PasteTarget> target;
    // The focus was asked for and its application did not answer in time (it is busy): an answer
    // may still come.
    bool targetUnanswered = false;
    bool changedByAnother = false;
    bool selectionHoldsText = false;
};

// One insertion from its write to its outcome, in one of these stages:
// - preparing: its questions before the write are out, or it waits in line;
// - waitingForKeys: the text is on the clipboard; the keys wait for the keyboard, the desktop's
//   permission, the focus or held modifiers;
// - watchingReads: the keys went out; the evidence (the target's reads, the field's text, what the
//   focus takes) is gathered until it decides;
// - restoring: the text arrived; the earlier content comes back once the target's reads settled;
// - told: the outcome went to the caller; nothing is left to do.
struct TextService::Paste {
    enum class Stage { preparing, waitingForKeys, watchingReads, restoring, told };

    std::shared_ptr<RestoreState> state;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<KeyPoster> keyPoster;
    std::shared_ptr<ContextServiceProtocol> context;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<RichText> richText;
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<LoggerProtocol> logger;
    Asker asker;
    std::shared_ptr<TargetQuestion> expected;  // asked at the stop key, when it was
    Stage stage = Stage::preparing;
    std::string text;              // what is to be pasted, without control characters
    unsigned long generation = 0;
    ClipboardChords chords;
    ClipboardItem item;
    std::string plain;             // the text as the primary selection and plain readers get it
    bool earlierUnreadable = false;  // the clipboard's owner did not answer: nothing to put back
    long countAfterWrite = 0;      // the clipboard's change count right after the write
    long readsBefore = 0, lastReads = 0;
    // Time since the keys, as the watch's pauses add up and on the monotonic clock: the larger
    // counts (a question to another program takes time of its own).
    std::chrono::milliseconds waited{0}, lastReadAt{0}, heldKeysWaited{0};
    Clock::time_point keysAt{};
    // When the target's process was last seen stopped: the watch's limits count from when it
    // runs again, as a window that was stopped answers questions and reads only from then on.
    std::optional<Clock::time_point> lastSeenStopped;
    // A question about the focus after the read went unanswered: the application is busy (an
    // editor at its own work answers the tree only seconds later) and may still tell.
    bool targetBusy = false;
    // How long the keys wait for a focused field to show again (after the desktop's question, or
    // a menu that held the keyboard), and since when they wait.
    std::chrono::milliseconds focusWaitLimit = TextService::focusReturnLimit;
    std::optional<Clock::time_point> focusWaitStart;
    // The window the keys go to and what it takes; its process.
    std::optional<RunningApplication> front;
    PasteTarget target = PasteTarget::unknown;
    // The focused field and its text right before the paste keys, where the accessibility tree
    // shows them.
    AccessiblePtr field;
    std::optional<std::string> fieldTextBefore;
    // When the watch first saw the target read: in its pauses since the keys, and on the clock.
    std::optional<std::chrono::milliseconds> firstReadAt;
    Clock::time_point firstReadSeenAt{};
    bool preludeOver = false;
    Completion done;

    bool current() const { return state->generation == generation; }
    bool told() const { return stage == Stage::told; }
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
    bool readSeen() const { return readsBefore >= 0 && lastReads > readsBefore; }
    // Time since the keys: the larger of the watch's pauses and the monotonic clock.
    std::chrono::milliseconds sinceKeys() const {
        return keysAt == Clock::time_point{} ? waited : std::max(waited, since(keysAt));
    }
    // Time since the keys, or since the target was last seen stopped or first read the text, where
    // that is later: a target runs from its first read on at the latest, also where its stop could
    // not be seen (a desktop that names no window of a native program).
    std::chrono::milliseconds sinceRunning() const {
        auto running = lastSeenStopped ? std::min(sinceKeys(), since(*lastSeenStopped)) : sinceKeys();
        if (firstReadAt) running = std::min(running, std::max(waited - *firstReadAt, since(firstReadSeenAt)));
        return running;
    }
    // What the focus takes, from the questions of this paste and, where they did not tell, from
    // the question asked at the stop key (when it asked about the same window); and whether an
    // answer may still come.
    std::pair<PasteTarget, bool> targetNow() const {
        if (target != PasteTarget::unknown || !expected) return {target, true};
        std::lock_guard lock(expected->mutex);
        const bool sameWindow = !front || !expected->front || front->pid == expected->front->pid;
        if (!sameWindow) return {target, true};
        return {expected->target, expected->settled};
    }
    // The same for any write: the change count after it and the text it offered.
    static bool changedSince(Clipboard& clipboard, long countAfterWrite, const std::optional<std::string>& text) {
        if (clipboard.generation() == countAfterWrite || !clipboard.heldByAnotherProgram()) return false;
        return !text || clipboard.string() != *text;
    }
    // Nothing is to come back any more: the text stays on the clipboard as what the user has.
    void dropPending() {
        if (!current()) return;
        state->pending.reset();
        state->pendingSelection.reset();
    }
};
namespace {

// Runs `question` through `asker` and hands its answer to `answer` on the main thread; none when
// no answer came within `limit`. A late one goes to `late` where given, else it is dropped with a
// log line naming `what`. Asked on the main thread. The question's calls into the accessibility
// tree share one budget of `limit`.
template <class T>
void askOffMain(const TextService::Asker& asker, std::shared_ptr<LoggerProtocol> logger, std::chrono::milliseconds limit,
                const char* what,
                std::function<T()> question, std::function<void(std::optional<T>)> answer,
                std::function<void(T)> late = {}) {
    ZD_ASSERT_MAIN_THREAD();
    auto answered = std::make_shared<bool>(false);  // read and written on the main thread only
    const auto asked = std::chrono::steady_clock::now();
    asker([answered, answer, late, question = std::move(question), limit, what, asked, logger]() mutable {
        std::optional<T> value;
        {
            CallBudget budget(limit);
            value = question();
        }
        auto hand = [answered, answer, late, value = std::move(value), what, asked, logger]() mutable {
            if (*answered && late && value) {
                late(std::move(*value));
                return;
            }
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
        // The stop key's question about the target may take seconds; it has a line of its own.
        auto targets = TaskQueue::serial("com.zantiqdictation.paste-target");
        targetAsker_ = [targets](std::function<void()> question) { targets->post(std::move(question)); };
        askTargetOnInsert_ = true;
    } else {
        targetAsker_ = asker_;
    }
}

void TextService::expectText() {
    ZD_ASSERT_MAIN_THREAD();
    auto question = std::make_shared<TargetQuestion>();
    expected_ = question;
    targetAsker_([question, context = contextService_, workspace = workspace_, logger = logger_] {
        askTarget(*question, context.get(), workspace.get(), *logger);
    });
}

void TextService::askTarget(TargetQuestion& question, ContextServiceProtocol* context, Workspace* workspace,
                            LoggerProtocol& logger) {
    const auto asked = Clock::now();
    const auto deadline = asked + PasteVerdict::targetWaitLimit - targetSettleMargin;
    std::optional<RunningApplication> front;
    if (workspace) {
        // The window manager's or compositor's answer has its own deadline, apart from the tree's.
        CallBudget budget(windowQuestionLimit);
        front = workspace->activeApplication();
    }
    PasteTarget target = takesEveryPaste(front) ? PasteTarget::everyPaste : PasteTarget::unknown;
    bool answered = target != PasteTarget::unknown || !context;
    // A tree that does not answer yet (a browser builds it on the first question) is asked again
    // until it does, or until the paste can wait no longer.
    while (!answered && Clock::now() < deadline && !question.unneeded) {
        std::optional<PasteTarget> found;
        std::expected<AccessiblePtr, int> element;
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            CallBudget budget(std::min(left, targetQuestionLimit));
            element = context->focusedUIElementAnswer();
            found = targetOfElement(element.value_or(nullptr), front);
        }
        // No element in an answer: the tree shows no focus (a program without accessibility),
        // which will not change by asking again. A focused application that did not answer (a
        // busy one) is asked again.
        if (found || (element ? !*element : element.error() != AccessibleError::cannotComplete)) {
            target = found.value_or(PasteTarget::unknown);
            answered = true;
            break;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(targetRetryInterval, deadline - Clock::now()));
    }
    if (!answered && !question.unneeded)
        logInfo(logger, "The focused window did not tell what it takes within " + std::to_string(since(asked).count()) +
                " ms of the stop key.");
    std::lock_guard lock(question.mutex);
    question.front = std::move(front);
    question.target = target;
    question.settled = true;
}

void TextService::enqueue(std::string text, Completion done) {
    ZD_ASSERT_MAIN_THREAD();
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
    // Without the stop key's question (an insertion of its own), it is asked now, beside the
    // paste's own questions.
    if (!expected_ && askTargetOnInsert_) expectText();
    paste->expected = std::exchange(expected_, nullptr);
    paste->text = std::move(text);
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
    ClipboardItem item = clipboardItem(*paste->logger, paste->richText.get(), paste->config.get(), text, before.identifier);

    // The stop key's question may have named the window where this one's had no answer in time.
    if (!before.front && paste->expected) {
        std::lock_guard lock(paste->expected->mutex);
        if (paste->expected->settled) before.front = paste->expected->front;
    }
    // A window that cannot be told may be a terminal, which takes Ctrl+V for a control byte:
    // Shift+Insert pastes in applications and terminals alike, with the text on both selections.
    paste->front = before.front;
    paste->chords = before.front ? ClipboardChords::forApplication(before.front) : ClipboardChords::forUnknownWindow();
    if (!before.front) logInfo(*paste->logger, "The focused window cannot be told; the paste uses " + paste->chords.paste.name() + ".");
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
        paste->dropPending();
        logError(*paste->logger, "Another program kept the clipboard; the text was not pasted.");
        finish(*paste, InsertionOutcome::notInserted("Another program kept the clipboard, so the text could not be pasted."));
        return;
    }
    paste->countAfterWrite = state.countAfterWrite = clipboard.generation();
    if (const std::string* offered = paste->item.data(ClipboardType::string)) state.offeredText = *offered;
    else state.offeredText.reset();
    paste->stage = Paste::Stage::waitingForKeys;
    KeyPoster* keyPoster = paste->keyPoster.get();
    if (keyPoster && !keyPoster->reachesFocusedWindow()) {
        // No keys of ours reach the window that has the keyboard (a Wayland program where only
        // X11 keys can be sent): the text stays on the clipboard, to be pasted by hand.
        paste->dropPending();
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
            paste->dropPending();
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
                paste->dropPending();
                logError(*paste->logger, "The paste keys cannot be sent: " + prepared.error() + " The text is left on the clipboard.");
                finish(*paste, InsertionOutcome::leftOnClipboard(prepared.error()));
                return;
            }
            postWhenFocusReturns(paste, std::chrono::milliseconds(0));
        });
    });
}

void TextService::postWhenFocusReturns(std::shared_ptr<Paste> paste, std::chrono::milliseconds paused) {
    // A desktop gives the focus back a moment after its dialog closes, later on a busy machine;
    // keys sent before then reach no field. The wait counts on the monotonic clock (each look is a
    // question to another program, which takes time of its own), or as its pauses add up, if more.
    if (!paste->focusWaitStart) paste->focusWaitStart = Clock::now();
    const Clock::time_point waitStart = *paste->focusWaitStart;
    auto waitedNow = [waitStart, paused] { return std::max(paused, since(waitStart)); };
    auto goOn = [paste, paused, waitedNow](bool focused) {
        if (takenOver(*paste)) return;
        const auto waited = waitedNow();
        if (waited >= paste->focusWaitLimit || focused) {
            if (waited > std::chrono::milliseconds(0))
                logInfo(*paste->logger, "The paste keys waited " + std::to_string(waited.count()) +
                        " ms for the focus to come back.");
            paste->focusWaitStart.reset();
            postPaste(paste);
            return;
        }
        TaskQueue::mainLoop()->postAfter(focusReturnInterval, [paste, paused] {
            if (takenOver(*paste)) return;
            postWhenFocusReturns(paste, paused + focusReturnInterval);
        });
    };
    const auto waited = waitedNow();
    if (waited >= paste->focusWaitLimit || !paste->context) {
        goOn(false);
        return;
    }
    // The question has no longer than the wait has left.
    const auto left = std::max(std::chrono::milliseconds(1), std::min(fieldQuestionLimit, paste->focusWaitLimit - waited));
    askOffMain<bool>(
        paste->asker, paste->logger, left, "the focused element",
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
        paste->dropPending();
        logError(*paste->logger, KeyMap::modifierNames(held) + " stayed held down; the text is left on the clipboard.");
        finish(*paste, InsertionOutcome::leftOnClipboard("The paste keys were not sent while " + KeyMap::modifierNames(held) +
                                                         " was held down."));
        return;
    }
    const bool clipboardOffMain = paste->clipboardOffMain();
    askOffMain<FocusBefore>(
        paste->asker, paste->logger, fieldQuestionLimit, "the focused field",
        [context = paste->context, clipboard = paste->clipboard, count = paste->countAfterWrite, clipboardOffMain,
         front = paste->front] {
            FocusBefore field;
            if (clipboardOffMain && clipboard->generation() != count) {
                field.offered = clipboard->string();
                field.offeredRead = true;
            }
            field.element = context ? context->getFocusedUIElement() : nullptr;
            field.text = editableText(field.element);
            field.target = targetOfElement(field.element, front);
            return field;
        },
        [paste](std::optional<FocusBefore> field) {
            if (takenOver(*paste)) return;
            if (!field) field.emplace();
            std::optional<std::string> offered;
            if (paste->clipboard->generation() != paste->countAfterWrite) {
                if (field->offeredRead) offered = std::move(field->offered);
                else if (!paste->clipboardOffMain()) offered = paste->clipboard->string();
                // Else the clipboard changed after the question, or the question had no answer:
                // the text is written again, unless another program holds the clipboard.
            }
            postPasteWith(paste, std::move(*field), std::move(offered));
        },
        [paste](FocusBefore late) {
            // The keys went out without the answer (a busy application answers the tree late).
            // The question reached the application before them, so while the target has not read
            // the text yet, the field's text in the answer is the one before the paste: the watch
            // then waits for the field to show the text, as where the answer came in time.
            Paste& p = *paste;
            if (p.stage != Paste::Stage::watchingReads || p.field || !late.text || p.readsBefore < 0) return;
            if (p.reads() != p.readsBefore) {
                logInfo(*p.logger, "The answer about the focused field came after the application read the text; it is "
                        "dropped.");
                return;
            }
            logInfo(*p.logger, "The focused field's text came after the paste keys, before the application read the text; "
                    "the paste waits for the field to show it.");
            p.field = std::move(late.element);
            p.fieldTextBefore = std::move(late.text);
            if (p.target == PasteTarget::unknown && late.target) p.target = *late.target;
        });
}


void TextService::postPasteWith(std::shared_ptr<Paste> paste, FocusBefore focus, std::optional<std::string> offeredNow) {
    Clipboard& clipboard = *paste->clipboard;
    // Whatever happened since the write (a wait for the keyboard), the keys go out only while the
    // clipboard holds the text: nothing changed it since the write, or another program (a
    // clipboard manager) offers the same text again. A copy the user made meanwhile stays: the
    // text is not pasted, and nothing comes back over the copy.
    const std::string* text = paste->item.data(ClipboardType::string);
    const bool stillOffered =
        clipboard.generation() == paste->countAfterWrite || (text && offeredNow && *offeredNow == *text);
    if (!stillOffered) {
        if (clipboard.heldByAnotherProgram()) {
            paste->dropPending();
            logInfo(*paste->logger, "Another program changed the clipboard before the paste keys; its content stays and the "
                    "text is not pasted.");
            finish(*paste, InsertionOutcome::notInserted("Another program changed the clipboard before the text was pasted."));
            return;
        }
        if (!clipboard.writeItem(paste->item)) {
            paste->dropPending();
            logError(*paste->logger, "Another program kept the clipboard; the text was not pasted.");
            finish(*paste, InsertionOutcome::notInserted("Another program kept the clipboard, so the text could not be pasted."));
            return;
        }
        paste->countAfterWrite = paste->state->countAfterWrite = clipboard.generation();
    }
    clipboard.expectReadsByFocusedProgram();
    paste->readsBefore = paste->lastReads = paste->reads();
    paste->field = std::move(focus.element);
    paste->fieldTextBefore = std::move(focus.text);
    // What the focus takes: the tree's editable field first, then a window that takes every
    // paste, then the tree's element that takes none.
    if (focus.target == PasteTarget::textField) paste->target = PasteTarget::textField;
    else if (takesEveryPaste(paste->front)) paste->target = PasteTarget::everyPaste;
    else if (focus.target) paste->target = *focus.target;
    if (paste->keyPoster && !paste->keyPoster->postKeyStroke(paste->chords.paste.keyCode, paste->chords.paste.flags)) {
        paste->dropPending();
        logError(*paste->logger, "The paste keys could not be sent; the text is left on the clipboard.");
        finish(*paste, InsertionOutcome::leftOnClipboard("The paste keys could not be sent."));
        return;
    }
    if (paste->keyPoster) logInfo(*paste->logger, "Paste keys sent: " + paste->chords.paste.name() + ".");
    paste->keysAt = Clock::now();
    paste->stage = Paste::Stage::watchingReads;
    // The line stays held until the target read the text (or the outcome is told): keys queued
    // in a window that does not run would all paste the newest text once it runs again.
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
    // The element's kind is asked again only while it is not known.
    const bool askKind = field && paste->target == PasteTarget::unknown;
    askOffMain<Look>(
        paste->asker, paste->logger, clipboardOffMain ? clipboardReadLimit : fieldQuestionLimit, "the focused field and the clipboard",
        [element = field ? paste->field : nullptr, before = field ? paste->fieldTextBefore : std::nullopt, askKind,
         context = paste->context, clipboardOffMain, clipboardPart, front = paste->front] {
            Look look;
            if (before) look.fieldText = editableText(element);
            // A target that did not answer before the keys (it was stopped, or busy) is asked
            // again for its focus.
            if (askKind && element) {
                look.target = targetOfElement(element, front);
                if (!look.target) {
                    const auto editable = element->propertyValue(AccessibleProperty::editable);
                    look.targetUnanswered = !editable && editable.error() == AccessibleError::cannotComplete;
                }
            } else if (askKind && context) {
                const auto focused = context->focusedUIElementAnswer();
                look.target = targetOfElement(focused.value_or(nullptr), front);
                look.targetUnanswered = !focused && focused.error() == AccessibleError::cannotComplete;
            }
            if (clipboardOffMain) clipboardPart(look);
            return look;
        },
        [askKind, clipboardOffMain, clipboardPart, then](std::optional<Look> answer) {
            // Without an answer nothing is known: no change of the field or the clipboard shows,
            // and a focus asked for is not told yet.
            Look look = answer.value_or(Look{});
            if (!answer) look.targetUnanswered = askKind;
            if (!clipboardOffMain) clipboardPart(look);
            then(look);
        });
}

void TextService::watchReads(std::shared_ptr<Paste> paste) {
    const auto interval = paste->readsBefore < 0 ? restoreDelay : restoreReadPollInterval;
    TaskQueue::mainLoop()->postAfter(interval, [paste, interval] { tick(paste, interval); });
}

void TextService::tick(std::shared_ptr<Paste> paste, std::chrono::milliseconds interval) {
    ZD_ASSERT_MAIN_THREAD();
    Paste& p = *paste;
    if (p.told()) return;
    p.waited += interval;
    if (p.readsBefore >= 0) {
        const long reads = p.reads();
        if (reads != p.lastReads) {
            p.lastReads = reads;
            p.lastReadAt = p.waited;
            if (!p.firstReadAt && reads > p.readsBefore) {
                p.firstReadAt = p.waited;
                p.firstReadSeenAt = Clock::now();
            }
        }
    }
    // A later insertion took the clipboard and the restore over: this text arrived only if the
    // application read it by then.
    if (!p.current()) {
        finish(p, p.stage == Paste::Stage::restoring
                      ? InsertionOutcome::inserted()
                      : InsertionOutcome::unconfirmed("A later dictation took the clipboard before this text was known "
                                                      "to be pasted."));
        return;
    }
    if (p.stage == Paste::Stage::restoring) {
        // The earlier content comes back once the target has asked for every form it wants (a
        // few requests in a row): its reads paused for a while, or went on past the settle limit.
        // Where no field shows the text arrive, the pause is longer: an application may look at
        // the clipboard again after reading it and drop the paste when it changed meanwhile.
        const auto quiet = p.fieldTextBefore ? restoreDelay : unseenArrivalRestoreDelay;
        if (p.readSeen() && p.waited - p.lastReadAt < quiet && p.waited - *p.firstReadAt < readSettleLimit) {
            watchReads(paste);
            return;
        }
        look(paste, false, [paste](const Look& look) {
            Paste& p = *paste;
            if (p.told()) return;
            if (!p.current()) return watchReads(paste);
            restoreClipboard(p, look);
            finish(p, InsertionOutcome::inserted());
        });
        return;
    }
    // The field is looked at once the target read the text, or where reads cannot be told.
    const bool field = p.readsBefore < 0 || p.readSeen();
    look(paste, field, [paste](const Look& look) { decide(paste, look); });
}

void TextService::decide(std::shared_ptr<Paste> paste, const Look& look) {
    Paste& p = *paste;
    if (p.told() || p.stage != Paste::Stage::watchingReads) return;
    if (!p.current()) return watchReads(paste);
    if (look.target && p.target == PasteTarget::unknown) p.target = *look.target;
    // Once busy, it stays so: a window that ran again may show no focus for a moment while it
    // works through its backlog, before it shows its field.
    if (p.firstReadAt && look.targetUnanswered) p.targetBusy = true;
    const bool stopped = p.front && p.front->pid > 0 && processIsStopped(p.front->pid);
    if (stopped) p.lastSeenStopped = Clock::now();
    auto [target, settled] = p.targetNow();
    if (p.sinceRunning() >= PasteVerdict::targetWaitLimit) settled = true;
    // After the read, the focus is asked again for a while: a window that was stopped has until
    // the target's limit from when it ran again (its first read, where its stop was not seen), as
    // its first answers come only after its backlog, and so has one that still leaves the question
    // unanswered (busy with its own work).
    if (target == PasteTarget::unknown && p.context && p.firstReadAt &&
        (p.waited - *p.firstReadAt < PasteVerdict::targetReaskLimit ||
         ((p.lastSeenStopped || p.targetBusy) && p.sinceRunning() < PasteVerdict::targetWaitLimit)))
        settled = false;
    PasteEvidence evidence;
    evidence.target = target;
    evidence.targetSettled = settled;
    evidence.text = p.plain;
    evidence.fieldBefore = p.fieldTextBefore;
    evidence.fieldNow = look.fieldText;
    evidence.readsCounted = p.readsBefore >= 0;
    evidence.read = p.readSeen();
    evidence.readerKnown = p.clipboard->readsTellTheReader();
    evidence.changedByAnother = look.changedByAnother;
    evidence.targetGone = !evidence.read && !p.clipboard->expectedReaderPresent();
    evidence.targetStopped = !evidence.read && stopped;
    evidence.sinceKeys = p.sinceRunning();
    if (p.firstReadAt) evidence.sinceFirstRead = std::max(p.waited - *p.firstReadAt, since(p.firstReadSeenAt));
    const PasteVerdict verdict = PasteVerdict::judge(evidence);
    using V = PasteVerdict::Kind;
    switch (verdict.kind) {
        case V::wait:
            if (p.sinceKeys() >= lateReadLimit) {
                p.dropPending();
                logError(*p.logger, "The application has not read the pasted text; it stays on the clipboard.");
                finish(p, InsertionOutcome::leftOnClipboard("The application did not take the text."));
                return;
            }
            watchReads(paste);
            return;
        case V::arrived:
            p.stage = Paste::Stage::restoring;
            // The next look puts the earlier content back, once the reads settled.
            tick(paste, std::chrono::milliseconds(0));
            return;
        case V::overwritten:
            p.dropPending();
            logInfo(*p.logger, "Another program changed the clipboard before the application read the text; the earlier "
                    "content is not put back.");
            finish(p, InsertionOutcome::notInserted(verdict.reason));
            return;
        case V::targetGone:
            p.dropPending();
            logError(*p.logger, "The window to paste into is gone; the text is left on the clipboard.");
            finish(p, InsertionOutcome::leftOnClipboard(verdict.reason));
            return;
        case V::notArrived:
            // The text stays on the clipboard as what the user has: nothing is put back over it.
            p.dropPending();
            logError(*p.logger, "The text did not arrive (" + verdict.reason + "); it is left on the clipboard.");
            finish(p, InsertionOutcome::leftOnClipboard(verdict.reason));
            return;
        case V::unknown:
            p.dropPending();
            logError(*p.logger, "Whether the text arrived cannot be told (" + verdict.reason +
                     "); it is left on the clipboard.");
            finish(p, InsertionOutcome::unconfirmed(verdict.reason));
            return;
    }
}

bool TextService::takenOver(Paste& paste) {
    if (paste.current()) return false;
    finish(paste, InsertionOutcome::notInserted("A later text took its place on the clipboard."));
    return true;
}

void TextService::finish(Paste& paste, InsertionOutcome outcome) {
    endPrelude(paste);
    if (paste.told()) return;
    paste.stage = Paste::Stage::told;
    if (paste.expected) paste.expected->unneeded = true;
    if (outcome.kind != InsertionOutcome::Kind::inserted) outcome.pasteKeys = paste.chords.paste.name();
    if (paste.earlierUnreadable)
        outcome.clipboardNote = "The program holding the clipboard did not answer when asked for its content, so "
                                "what you had copied before could not be kept and was not put back.";
    if (paste.done) paste.done(outcome);
}

void TextService::restoreClipboard(Paste& paste, const Look& look) {
    RestoreState& state = *paste.state;
    if (!state.pending) return;
    ClipboardItem previous = std::move(*state.pending);
    state.pending.reset();
    std::optional<std::optional<std::string>> previousSelection = std::move(state.pendingSelection);
    state.pendingSelection.reset();
    Clipboard& clipboard = *paste.clipboard;
    // What another program put there since (the user's copy) stays.
    if (look.changedByAnother) {
        logInfo(*paste.logger, "Another program changed the clipboard after the paste; the earlier content is not put back.");
        return;
    }
    // Written at once over the text: there is no empty clipboard in between. An empty one comes
    // back as an empty text, not as no content at all: a paste key that a busy application takes
    // up only now then pastes nothing, where a clipboard offering no type at all crashes Qt 6.4's
    // text edits (the paste reads the first type offered).
    if (previous.empty()) previous.setData(ClipboardType::string, "");
    if (!clipboard.writeItem(previous))
        logError(*paste.logger, "Another program took the clipboard; the earlier clipboard content was not put back.");
    // The primary selection only while it still holds the text (the user may have selected since).
    if (previousSelection && look.selectionHoldsText) (void)clipboard.setSelectionString(*previousSelection);
}

}  // namespace zd
