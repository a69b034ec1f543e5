#include "engine/clipboard_context_service.h"

#include "platform/key_map.h"
#include "runtime/dispatch_queue.h"

namespace zd {

ClipboardContextService::ClipboardContextService()
    : ClipboardContextService(Pasteboard::general(), KeyPoster::shared(), Workspace::shared()) {}

ClipboardContextService::ClipboardContextService(std::shared_ptr<Pasteboard> pasteboard,
                                                 std::shared_ptr<KeyPoster> keyPoster,
                                                 std::shared_ptr<Workspace> workspace)
    : pasteboard_(std::move(pasteboard)), keyPoster_(std::move(keyPoster)), workspace_(std::move(workspace)) {}

std::optional<std::string> ClipboardContextService::selectedTextViaCopy() {
    if (!pasteboard_) return std::nullopt;
    // Everything the clipboard holds, not only its text: a copied image or file must survive too.
    const PasteboardItem previous = pasteboard_->contents();
    const long countBefore = pasteboard_->changeCount();

    if (keyPoster_) {
        // In a terminal Ctrl+C interrupts the running program; terminals copy with Ctrl+Shift+C.
        uint64_t flags = KeyMap::controlFlag;
        if (workspace_) {
            if (auto app = workspace_->frontmostApplication(); app && app->isTerminal) flags |= KeyMap::shiftFlag;
        }
        keyPoster_->postKeyStroke(KeyMap::keyCodeC, flags);
    }

    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    auto moved = [&] { return pasteboard_->changeCount() != countBefore; };
    while (!moved()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        DispatchQueue::pumpMainLoop(std::min<Duration>(waitStep, deadline - now), moved);
    }
    // Nothing was copied: the clipboard still holds the user's content, leave it alone.
    if (!moved()) return std::nullopt;

    std::optional<std::string> copied = pasteboard_->string();
    pasteboard_->clearContents();
    if (!previous.empty()) pasteboard_->writeItem(previous);

    // The clipboard changed, so this is what the application copied, even when it equals the old text.
    if (!copied || copied->empty()) return std::nullopt;
    return copied;
}

}  // namespace zd
