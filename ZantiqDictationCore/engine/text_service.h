#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/context_service.h"
#include "engine/insertion_outcome.h"
#include "engine/markdown_service.h"
#include "engine/paste_verdict.h"
#include "foundation/config_manager.h"
#include "foundation/logger_protocol.h"
#include "platform/clipboard_chords.h"
#include "platform/key_poster.h"
#include "platform/clipboard.h"
#include "platform/rich_text.h"
#include "platform/workspace.h"

namespace zd {

// Puts a finished text at the cursor of the front application: onto the clipboard in the forms its
// kind calls for (and onto the primary selection for terminals that paste from there), then the
// front application's paste keys, then, once that application has read the text, the clipboard's
// previous content (every type it held) and the previous primary selection come back.
//
// Nothing is assumed: the paste keys go out only once the clipboard is known to hold the text (a
// write another program won, or a copy the user made before the keys, is never pasted over), and
// the earlier content comes back only once the text is known to have arrived and only while the
// clipboard still holds it (a manager offering the same text again is no change). An application
// that has not read the text within `readWaitLimit` did not take it (a stopped one is waited for
// longer: its keys wait in its queue). Where no field shows the text arrive, the reads must have
// paused for `unseenArrivalRestoreDelay` before the earlier content comes back. While another
// window holds the keyboard (a desktop menu) the paste keys wait for it to let go, so that they
// reach the application; if it never does, the text stays on the clipboard. Modifier keys the
// user still holds (the hotkey's Alt) would turn the paste chord into another one: the keys wait
// until they are let go, for `KeyPoster::heldModifiersWaitLimit` at most. Where the keyboard's
// layout has no key for the chord's letter, or the window cannot be told (it may be a terminal),
// Shift+Insert pastes. An outcome that leaves the text on the clipboard names the keys that paste
// it there.
//
// One place decides whether the text arrived, from evidence: what the focus takes (an editable
// field by the accessibility tree, a window that takes every paste by its desktop entry or window
// class, something that takes no text), whether the focused field changed by the text, and
// whether the target read the clipboard (PasteVerdict). Where the focused field's text can be
// read, only the field's change counts, and the earlier content comes back only once it showed;
// elsewhere a read counts as the paste only where the focus is known to take text (the tree's word
// that the focus takes none holds only for an element of the window the window manager names). A
// field that changed by only part of the text did not get it. What
// the focus takes is asked from the stop key on (expectText()), in parallel with the transcription
// and the request, and the decision may wait seconds for a late answer. Where the text did not
// arrive, or nothing tells, it stays on the clipboard: the earlier content is not put back over
// it, and it is what a later insertion puts back.
//
// Each insertion ends with one outcome, handed to the caller's completion on the main thread: the
// text was taken, or it was left on the clipboard, or it could not be put there, with the reason.
//
// Used on the main thread, which never waits for another program: the questions to them (the
// front application, the clipboard's and the primary selection's content where another program
// owns them, the focused field and its text) run on a worker, and the insertion goes on when the
// answer comes, or without it at a deadline of its own (`fieldQuestionLimit`,
// `clipboardReadLimit`). A clipboard that can be used from the main thread only is read there.
// Insertions go out in the order they were asked for, one at a time: one asked while another is
// on its way starts once that one is decided (or waits for the keyboard), so that keys queued in a
// window that does not run paste each text once.
class TextService {
public:
    enum class TextKind { html, markdown, plainText };
    using Completion = std::function<void(const InsertionOutcome&)>;
    // Runs a question to other programs; the answer is handed back to the main thread. The
    // default runs it on a worker queue of the service's own; tests with in-memory fakes run it
    // in place (inPlace()), so that the insertion goes on before insertText() returns.
    using Asker = std::function<void(std::function<void()> question)>;
    static Asker inPlace();

    // The questions about the focused field (and the front application) have this long; past it
    // the insertion goes on as where the tree shows no field.
    static constexpr std::chrono::milliseconds fieldQuestionLimit{300};
    // A read of the clipboard's content that another program serves has this long; past it the
    // content counts as unreadable (it is not put back).
    static constexpr std::chrono::milliseconds clipboardReadLimit{1500};

    // Where the clipboard cannot tell reads, the earlier content comes back this long after the
    // paste keys; where it can, this long after the application's last read.
    static constexpr std::chrono::milliseconds restoreDelay{100};
    // Where no field shows the text arrive, the application's last read must lie this long back
    // before the earlier content comes back: an application may look at the clipboard again after
    // reading it and drop the paste when it changed meanwhile (Chromium does, about 10 ms after
    // its read when idle, later when busy).
    static constexpr std::chrono::milliseconds unseenArrivalRestoreDelay{750};
    // How often a pending restore looks for the application's read and the clipboard's changes.
    static constexpr std::chrono::milliseconds restoreReadPollInterval{50};
    // Reads that go on without a pause (another program polling the clipboard) hold the restore
    // back at most this long after the first read.
    static constexpr std::chrono::milliseconds readSettleLimit{1000};
    // An application that has not read the text this long after the paste keys did not take it
    // (unless it is stopped: its keys wait in its queue).
    static constexpr std::chrono::milliseconds readWaitLimit = PasteVerdict::readWaitLimit;
    // A stopped target is waited for this long after the paste keys at most.
    static constexpr std::chrono::milliseconds lateReadLimit{600000};
    // While another window holds the keyboard the paste is retried this often, for this long.
    static constexpr std::chrono::milliseconds keyboardWaitInterval{100};
    static constexpr std::chrono::milliseconds keyboardWaitLimit{30000};
    // A field the accessibility tree shows has this long after the application's first read to
    // show the text; if it does not, whether the text arrived is not known.
    static constexpr std::chrono::milliseconds arrivalWaitLimit = PasteVerdict::arrivalWaitLimit;
    // After the desktop asked whether to allow the keys (its dialog had the keyboard), or a menu
    // let go of the keyboard, the paste waits at most this long, looking this often, for a focused
    // field to be back.
    static constexpr std::chrono::milliseconds focusReturnInterval{50};
    static constexpr std::chrono::milliseconds focusReturnLimit{5000};
    // After a menu, where the focus comes back at once or not at all (a window without
    // accessibility shows no field): at most this long.
    static constexpr std::chrono::milliseconds menuFocusReturnLimit{1000};
    // The stop key's question: the window manager's or compositor's answer naming the focused
    // window has this long of its own; the accessibility tree this long per try, tried again this
    // often, until shortly before the paste stops waiting for it.
    static constexpr std::chrono::milliseconds windowQuestionLimit{1000};
    static constexpr std::chrono::milliseconds targetQuestionLimit{1500};
    static constexpr std::chrono::milliseconds targetRetryInterval{200};
    static constexpr std::chrono::milliseconds targetSettleMargin{500};

    // `logger` is told what each paste did and why, never the text.
    TextService(std::shared_ptr<ContextServiceProtocol> contextService, std::shared_ptr<Clipboard> clipboard,
                std::shared_ptr<RichText> richText, std::shared_ptr<KeyPoster> keyPoster,
                std::shared_ptr<Workspace> workspace, std::shared_ptr<ConfigManager> config,
                std::shared_ptr<LoggerProtocol> logger, Asker asker = {});

    // A text is on its way (the stop key): what the focused window takes is asked now, with
    // seconds to answer, and the next insertText() decides with the answer.
    void expectText();
    // Pastes the text; `done` (optional) gets the outcome once it is known. An empty text inserts
    // nothing, leaves the clipboard alone and counts as inserted.
    void insertText(const std::string& text, Completion done = {});
    // `text` without the control characters a terminal would take for keys (C0 but tab and line
    // feed, DEL, C1); every other character is kept.
    static std::string withoutControlCharacters(const std::string& text);
    // A renderer for the text with the front application's spacing setting. Asks the context
    // service for the front application: not on the main thread, unless the service is a fake.
    MarkdownService makeMarkdownService(const std::string& markdown);
    // The same for the application with that identifier (none: no setting).
    MarkdownService makeMarkdownService(const std::string& markdown, const std::optional<std::string>& identifier);

    static TextKind detectTextKind(const std::string& text);
    static bool containsMarkdownMarker(const std::string& text);

    const std::shared_ptr<ContextServiceProtocol>& contextService() const { return contextService_; }

private:
    struct TargetQuestion;
    struct RestoreState;
    struct Paste;
    struct Before;
    struct Look;
    // The focused element right before the keys: its text where it is an editable field, what it
    // takes, and (where the clipboard changed since the write) what the clipboard offers now.
    struct FocusBefore {
        AccessiblePtr element;
        std::optional<std::string> text;
        std::optional<PasteTarget> target;
        std::optional<std::string> offered;
        bool offeredRead = false;
    };

    // On a worker: what the focused window takes, into `question`.
    static void askTarget(TargetQuestion& question, ContextServiceProtocol* context, Workspace* workspace,
                          LoggerProtocol& logger);
    // Puts the insertion in line (main thread).
    void enqueue(std::string text, Completion done);
    // The clipboard item for the text, in the forms its kind calls for.
    static ClipboardItem clipboardItem(LoggerProtocol& logger, RichText* richText, ConfigManager* config,
                                       const std::string& text, const std::optional<std::string>& identifier);

    // Asks the questions an insertion needs before its write, then writes and pastes (on the main
    // thread, when the answers came).
    static void start(std::shared_ptr<Paste> paste);
    static void write(std::shared_ptr<Paste> paste, Before before);
    // Lets the next insertion in line start (once per insertion).
    static void endPrelude(Paste& paste);
    // Asks what a step of the restore needs to know (see Look) and goes on with the answer.
    static void look(std::shared_ptr<Paste> paste, bool field, std::function<void(const Look&)> then);

    static ClipboardItem htmlItem(LoggerProtocol& logger, RichText* richText, const std::string& html);
    static std::optional<ClipboardItem> markdownItem(LoggerProtocol& logger, RichText* richText,
                                                     MarkdownService service);
    static std::unique_ptr<AttributedText> attributedString(LoggerProtocol& logger, RichText* richText,
                                                            const std::string& html);
    static ClipboardItem makeMarkdownClipboardItem(LoggerProtocol& logger, AttributedText& attributedString,
                                                   const std::string& html, const std::string& markdown);
    static std::optional<std::string> rtfData(const AttributedText& attributedString);
    // Puts the item (and, for terminals that paste the primary selection, its text there) on the
    // clipboard; false when another program kept it.
    static bool offer(LoggerProtocol& logger, Clipboard& clipboard, const ClipboardItem& item, const ClipboardChords& chords,
                      const std::string& plain);
    static void waitForKeyboard(std::shared_ptr<Paste> paste, long triesLeft);
    // Posts the keys once the key poster may (see KeyPoster::prepare), or leaves the text on the
    // clipboard when it may not.
    static void postWhenReady(std::shared_ptr<Paste> paste);
    // Posts the keys once the accessibility tree shows a focused element again, or after
    // focusReturnLimit.
    static void postWhenFocusReturns(std::shared_ptr<Paste> paste, std::chrono::milliseconds paused);
    // Checks that the clipboard still offers the text and no modifier is held, marks the
    // application and posts its keys.
    static void postPaste(std::shared_ptr<Paste> paste);
    static void postPasteWith(std::shared_ptr<Paste> paste, FocusBefore focus, std::optional<std::string> offeredNow);
    // The watch after the keys: a look at the evidence every so often, until it decides.
    static void watchReads(std::shared_ptr<Paste> paste);
    static void tick(std::shared_ptr<Paste> paste, std::chrono::milliseconds interval);
    static void decide(std::shared_ptr<Paste> paste, const Look& look);
    static void restoreClipboard(Paste& paste, const Look& look);
    static void finish(Paste& paste, InsertionOutcome outcome);
    // Ends `paste` as not inserted when a later insertion took the clipboard over while it waited.
    static bool takenOver(Paste& paste);

    std::shared_ptr<ContextServiceProtocol> contextService_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<RichText> richText_;
    std::shared_ptr<KeyPoster> keyPoster_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<LoggerProtocol> logger_;
    std::shared_ptr<RestoreState> restoreState_;
    Asker asker_, targetAsker_;
    // The stop key's question, for the next insertion; whether an insertion without one asks it
    // itself (tests with questions of their own ask it when they mean to).
    std::shared_ptr<TargetQuestion> expected_;
    bool askTargetOnInsert_ = false;
};

}  // namespace zd
