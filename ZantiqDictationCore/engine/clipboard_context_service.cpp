#include "engine/clipboard_context_service.h"

#include "foundation/logger_protocol.h"
#include "platform/clipboard_chords.h"
#include "platform/key_map.h"
#include "platform/this_process.h"
#include "runtime/posted_step.h"
#include "runtime/task_queue.h"
#include "runtime/thread_assert.h"

#include <thread>

namespace zd {
namespace {

// A copy chord that was not answered within the wait: its application may still copy.
struct UnansweredCopy {
    std::shared_ptr<Clipboard> clipboard;
    ClipboardItem previous;  // what the clipboard held before the chord
    long seenCount = 0;       // the change count last looked at
    long stepsLeft = 0;
    bool over = false;
};

// The clipboard is the desktop's, so there is one unanswered copy per process. Main thread only.
std::shared_ptr<UnansweredCopy>& unansweredCopy() {
    static std::shared_ptr<UnansweredCopy> copy;
    return copy;
}

// Written at once over the copy, with no empty clipboard in between for a clipboard manager to fill.
void putBack(Clipboard& clipboard, const ClipboardItem& previous) {
    if (previous.empty()) clipboard.clear();
    else (void)clipboard.writeItem(previous);
}

// Looks once whether the late copy has landed and undoes it if so. True when the watch is over.
bool undoLateCopy(UnansweredCopy& copy) {
    if (copy.over) return true;
    const long count = copy.clipboard->generation();
    if (count == copy.seenCount) return false;
    copy.seenCount = count;
    // This process's own write (the dictation's paste) ends the watch: the user's content is what
    // the paste puts back, and a copy after it is the user's own.
    if (!copy.clipboard->heldByAnotherProgram()) {
        copy.over = true;
        return true;
    }
    // The chord's answer comes from the application the chord went to, which has the focus. A
    // copy from another program, or from one the clipboard cannot name, may be the user's own:
    // the watch gives up rather than undo it.
    if (copy.clipboard->heldByFocusedProgram() != true) {
        copy.over = true;
        return true;
    }
    putBack(*copy.clipboard, copy.previous);
    copy.over = true;
    return true;
}

void logContextInfo(LoggerProtocol& logger, const std::string& message) { logger.info(message, LogCategory::ui); }

// Runs `step` on the main thread: in place when called there, else posted and waited for
// `ClipboardContextService::mainThreadWait` at most (see runPostedStep). True when it ran.
bool runOnMain(std::function<void()> step, bool kept = false) {
    if (TaskQueue::isMainThread()) {
        step();
        return true;
    }
    return runPostedStep([](Task task) { TaskQueue::mainLoop()->post(std::move(task)); }, std::move(step),
                         ClipboardContextService::mainThreadWait, kept);
}

// Runs `f` on the main thread (the keyboard's, and a clipboard's that is not usable from any
// thread) and returns its answer; in place when called there. None when the main thread did not
// take the step in time.
template <class F>
auto onMain(F&& f) -> std::optional<std::invoke_result_t<F>> {
    std::optional<std::invoke_result_t<F>> answer;
    if (!runOnMain([&] { answer.emplace(f()); })) return std::nullopt;
    return answer;
}

template <class F>
auto withClipboard(Clipboard& clipboard, F&& f) -> std::optional<std::invoke_result_t<F>> {
    if (clipboard.usableFromAnyThread()) return std::optional<std::invoke_result_t<F>>(std::in_place, f());
    return onMain(std::forward<F>(f));
}

void logNoAnswer(LoggerProtocol& logger) {
    logContextInfo(logger, "The main thread did not answer in time; the selection is not copied.");
}

// Waits, on this worker, until no modifier key is held down any more (the hotkey's Alt), which
// would be added to the copy chord. False when one stayed held for the whole wait.
bool modifiersLetGo(KeyPoster& keys, LoggerProtocol& logger) {
    std::optional<uint64_t> held = onMain([&] { return keys.heldModifiers(); });
    if (!held) {
        logNoAnswer(logger);
        return false;
    }
    if (!*held) return true;
    logContextInfo(logger, KeyMap::modifierNames(*held) + " is held down; the copy waits for it to be let go.");
    const auto deadline = std::chrono::steady_clock::now() + KeyPoster::heldModifiersWaitLimit;
    while (*held) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            logContextInfo(logger, KeyMap::modifierNames(*held) + " stayed held down; the selection is not copied.");
            return false;
        }
        std::this_thread::sleep_for(std::min<Duration>(KeyPoster::heldModifiersWaitInterval, deadline - now));
        held = onMain([&] { return keys.heldModifiers(); });
        if (!held) {
            logNoAnswer(logger);
            return false;
        }
    }
    return true;
}

void watchForLateCopy(const std::shared_ptr<UnansweredCopy>& copy) {
    TaskQueue::mainLoop()->postAfter(ClipboardContextService::waitStep, [copy] {
        if (undoLateCopy(*copy) || --copy->stepsLeft <= 0) {
            copy->over = true;
            if (unansweredCopy() == copy) unansweredCopy().reset();
            return;
        }
        watchForLateCopy(copy);
    });
}

// An earlier chord may still be answered. If its copy has landed it is undone now; if not, the
// first copy to land during this call's wait is taken for it, not for this call's chord. Whether
// it is still pending; none when the main thread did not take the step in time.
std::optional<bool> settleEarlierCopy(const std::shared_ptr<Clipboard>& clipboard) {
    return onMain([&] {
        bool pending = false;
        if (auto& earlier = unansweredCopy(); earlier && earlier->clipboard == clipboard) {
            pending = !undoLateCopy(*earlier);
            earlier->over = true;
            earlier.reset();
        }
        return pending;
    });
}

// The chords of the focused application, with those the keyboard's layout cannot type replaced.
// None when the main thread did not answer.
std::optional<ClipboardChords> typeableChordsFor(const RunningApplication& front, KeyPoster* keys,
                                                 LoggerProtocol& logger) {
    ClipboardChords chords = ClipboardChords::forApplication(front);
    if (!keys) return chords;
    const std::optional<ClipboardChords> answer = onMain([&] { return chords.typeableBy(*keys); });
    if (!answer) {
        logNoAnswer(logger);
        return std::nullopt;
    }
    const ClipboardChords& typeable = *answer;
    if (typeable.copy != chords.copy)
        logContextInfo(logger, "The keyboard layout has no key for the copy chord; " +
                (typeable.copy ? typeable.copy->name() + " copies instead."
                               : std::string("the selection is read from the primary selection.")));
    return typeable;
}

// Selecting is copying where there is no copy chord: the selection is the primary selection,
// while the application holds it (an older one belongs to another application).
std::optional<std::string> primarySelectionOf(const RunningApplication& front, Clipboard& clipboard,
                                              LoggerProtocol& logger) {
    if (!front.holdsPrimarySelection) return std::nullopt;
    const auto selected = withClipboard(clipboard, [&] { return clipboard.selectionString(); });
    if (!selected) logNoAnswer(logger);
    if (!selected || !*selected || (*selected)->empty()) return std::nullopt;
    return *selected;
}

// Whether the keys can send the chord now: granted by the desktop, and no modifier held.
bool keysReadyToCopy(KeyPoster& keys, LoggerProtocol& logger) {
    const std::optional<bool> ready = onMain([&] { return keys.ready(); });
    if (!ready) logNoAnswer(logger);
    if (!ready.value_or(false)) return false;
    return modifiersLetGo(keys, logger);
}

// What the clipboard held before the chord, to put back and to tell a new copy from.
struct ClipboardBefore {
    ClipboardItem contents;
    std::optional<std::string> text;
    long generation = 0;
};

// Everything the clipboard holds, not only its text: a copied image or file must survive too.
// What cannot be read (its owner does not answer) is not copied over: nothing could be put back.
std::optional<ClipboardBefore> readClipboardBefore(Clipboard& clipboard, LoggerProtocol& logger) {
    const auto readable = withClipboard(clipboard, [&] { return clipboard.readableContents(); });
    if (!readable) {
        logNoAnswer(logger);
        return std::nullopt;
    }
    if (!*readable) {
        logContextInfo(logger, "The clipboard's content could not be read; the selection is not copied, so that nothing is lost.");
        return std::nullopt;
    }
    const ClipboardItem previous = **readable;
    const auto previousText = withClipboard(clipboard, [&] { return clipboard.string(); });
    // Only a change after the chord counts; the count is taken right before it is posted.
    const std::optional<long> countBefore = withClipboard(clipboard, [&] { return clipboard.generation(); });
    if (!previousText || !countBefore) {
        logNoAnswer(logger);
        return std::nullopt;
    }
    return ClipboardBefore{previous, *previousText, *countBefore};
}

// How the clipboard answered the chord within the wait.
struct ChordAnswer {
    long seenCount = 0;  // the change count last looked at
    bool changedByAnother = false;
    std::optional<std::optional<std::string>> copied;
};

// Posts the copy chord, then waits on this worker up to `ClipboardContextService::maxWait` for
// another program's copy; the main thread goes on meanwhile.
ChordAnswer postChordAndWait(KeyPoster* keys, const KeyChord& chord, Clipboard& clipboard,
                             const ClipboardBefore& before, bool earlierCopyPending, LoggerProtocol& logger) {
    ChordAnswer answer{.seenCount = before.generation};
    if (keys && !onMain([&] { return keys->postKeyStroke(chord.keyCode, chord.flags); }).has_value()) {
        // Not sent, or sent late: a late chord's copy is watched for and undone like any other.
        logNoAnswer(logger);
    }

    auto answered = [&] {
        if (answer.copied) return true;
        const long count = clipboard.generation();
        if (count == answer.seenCount) return false;
        answer.seenCount = count;
        // The late echoes of this process's own writes, and an emptied clipboard, are no copy.
        if (!clipboard.heldByAnotherProgram()) return false;
        answer.changedByAnother = true;
        std::optional<std::string> text = clipboard.string();
        // The text that was there already is no new copy (a late notice of an earlier change).
        if (text == before.text) return false;
        if (earlierCopyPending) {
            earlierCopyPending = false;
            return false;
        }
        answer.copied = std::move(text);
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + ClipboardContextService::maxWait;
    for (;;) {
        const std::optional<bool> done = withClipboard(clipboard, answered);
        if (!done) logNoAnswer(logger);
        if (done.value_or(true)) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<Duration>(ClipboardContextService::waitStep, deadline - now));
    }
    return answer;
}

// Puts back what the clipboard held when another program changed it; else leaves it alone and
// watches for the application's late answer to the chord.
void restoreAfterChord(const std::shared_ptr<Clipboard>& clipboard, const ClipboardItem& previous,
                       const ChordAnswer& answer, LoggerProtocol& logger) {
    // Holds its own data: it runs even when the main thread takes it after the wait.
    auto restore = [clipboard, previous, seenCount = answer.seenCount, changedByAnother = answer.changedByAnother] {
        if (changedByAnother) {
            putBack(*clipboard, previous);
            return;
        }
        // Nothing was copied: the clipboard still holds the user's content and is left alone, but
        // the application may answer the chord late.
        auto late = std::make_shared<UnansweredCopy>();
        late->clipboard = clipboard;
        late->previous = previous;
        late->seenCount = seenCount;
        late->stepsLeft = ClipboardContextService::lateCopyGrace / ClipboardContextService::waitStep;
        unansweredCopy() = late;
        watchForLateCopy(late);
    };
    if (!runOnMain(restore, true)) logNoAnswer(logger);
}

}  // namespace

void ClipboardContextService::endLateCopyWatch() {
    TaskQueue::mainLoop()->post([] {
        if (auto& late = unansweredCopy()) {
            // A copy already landed is still the chord's; anything after this is the user's.
            (void)undoLateCopy(*late);
            late->over = true;
            late.reset();
        }
    });
}

bool ClipboardContextService::watchingForLateCopy() {
    ZD_ASSERT_MAIN_THREAD();
    return unansweredCopy() != nullptr;
}

ClipboardContextService::ClipboardContextService(std::shared_ptr<Clipboard> clipboard,
                                                 std::shared_ptr<KeyPoster> keyPoster,
                                                 std::shared_ptr<Workspace> workspace,
                                                 std::shared_ptr<LoggerProtocol> logger)
    : clipboard_(std::move(clipboard)),
      keyPoster_(std::move(keyPoster)),
      workspace_(std::move(workspace)),
      logger_(std::move(logger)) {}

std::optional<std::string> ClipboardContextService::selectedTextViaCopy() {
    ZD_ASSERT_NOT_MAIN_THREAD();
    if (!clipboard_) return std::nullopt;
    const std::optional<bool> earlierCopyPending = settleEarlierCopy(clipboard_);
    if (!earlierCopyPending) {
        logNoAnswer(*logger_);
        return std::nullopt;
    }

    const std::optional<RunningApplication> front = workspace_ ? workspace_->activeApplication() : std::nullopt;
    // A window the program cannot name may be a terminal, where the copy chord is an interrupt:
    // the context goes without the selection.
    if (!front) {
        logContextInfo(*logger_, "The focused window is not known; the selection is not copied for the context.");
        return std::nullopt;
    }
    // Nothing of this program's own windows is context. Its own copy would also not count as an
    // answer (it is not another program's), and could land on the clipboard after the dictated text.
    if (front->pid == thisProcessId()) return std::nullopt;
    const std::optional<ClipboardChords> chords = typeableChordsFor(*front, keyPoster_.get(), *logger_);
    if (!chords) return std::nullopt;
    if (!chords->copy) return primarySelectionOf(*front, *clipboard_, *logger_);
    // Keys the desktop has not granted yet are not asked for here, at the start of a dictation:
    // the selection is context only, and the paste asks for them.
    if (keyPoster_ && !keysReadyToCopy(*keyPoster_, *logger_)) return std::nullopt;

    const std::optional<ClipboardBefore> before = readClipboardBefore(*clipboard_, *logger_);
    if (!before) return std::nullopt;
    ChordAnswer answer = postChordAndWait(keyPoster_.get(), *chords->copy, *clipboard_, *before,
                                          *earlierCopyPending, *logger_);
    restoreAfterChord(clipboard_, before->contents, answer, *logger_);

    if (!answer.copied || !*answer.copied || (*answer.copied)->empty()) return std::nullopt;
    return std::move(**answer.copied);
}

}  // namespace zd
