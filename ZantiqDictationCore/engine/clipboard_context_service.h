#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "foundation/logger_protocol.h"
#include "platform/key_poster.h"
#include "platform/clipboard.h"
#include "platform/workspace.h"

namespace zd {

class ClipboardContextServiceProtocol {
public:
    virtual ~ClipboardContextServiceProtocol() = default;
    // The front application's selected text, copied through the clipboard; absent when nothing was copied.
    virtual std::optional<std::string> selectedTextViaCopy() = 0;
};

// Copies the front application's selection with its copy keys, waits up to 0.3 s for the
// clipboard to change, reads the copied text and puts back everything the clipboard held before.
//
// Only a change made by another program after the chord, with a text other than the one already
// there, counts as the copy: the echoes of this process's own writes do not. When nothing was
// copied the clipboard is not touched; but an application that answers the chord after the wait
// still copies, so for `lateCopyGrace` afterwards such a late copy is undone (only where the
// clipboard names its program as the focused one, which the chord went to; a copy it cannot
// attribute may be the user's and stays), and a call made in
// that time does not take the earlier chord's copy for its own. The watch ends early when this
// process next writes the clipboard (the dictation's paste) or when endLateCopyWatch() says the
// dictation is over: a copy after that is the user's and stays. Terminals without copy keys (the
// xterm family) hold their selection as the primary selection: it is read from there, with no key
// sent. Modifier keys the user still holds (the hotkey's Alt) would turn the chord into another
// one: it waits until they are let go, and copies nothing if they stay held for
// `KeyPoster::heldModifiersWaitLimit`. A layout without the chord's letter copies with the chord it
// can type (see ClipboardChords::typeableBy). A clipboard whose content cannot be read (its owner
// does not answer) is not copied over.
//
// Called on a worker (the one gathering the context), never the main thread: the waits are the
// worker's; the keys, and a clipboard not usable from any thread, are used on the main thread in
// short hops, each waited for with a deadline (`mainThreadWait`): a main thread that does not
// take the step in time ends the copy, with the clipboard put back.
class ClipboardContextService final : public ClipboardContextServiceProtocol {
public:
    static constexpr std::chrono::milliseconds maxWait{300};
    static constexpr std::chrono::milliseconds waitStep{10};
    static constexpr std::chrono::milliseconds lateCopyGrace{2000};
    // How long the worker waits for a step it hands to the main thread before it gives the copy up.
    static constexpr std::chrono::milliseconds mainThreadWait{2000};

    // `logger` is told why a selection is not copied, never the selection.
    ClipboardContextService(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<KeyPoster> keyPoster,
                            std::shared_ptr<Workspace> workspace, std::shared_ptr<LoggerProtocol> logger);

    std::optional<std::string> selectedTextViaCopy() override;

    // The dictation the chord was sent for is over: a late copy already landed is undone, and the
    // watch ends. Any thread: the work is posted to the main thread, ahead of what the caller
    // posts there after it.
    static void endLateCopyWatch();
    // Whether a late copy is still watched for. Main thread.
    static bool watchingForLateCopy();

private:
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<KeyPoster> keyPoster_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace zd
