#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/key_poster.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"

namespace zd {

class ClipboardContextServiceProtocol {
public:
    virtual ~ClipboardContextServiceProtocol() = default;
    // The front application's selected text, copied through the clipboard; absent when nothing was copied.
    virtual std::optional<std::string> selectedTextViaCopy() = 0;
};

// Copies the front application's selection with a synthetic copy chord, waits up to 0.3 s (keeping
// the main loop turning) for the clipboard to change, reads the copied text and puts back everything
// the clipboard held before. When nothing was copied the clipboard is not touched at all.
// Runs on the main thread.
class ClipboardContextService final : public ClipboardContextServiceProtocol {
public:
    static constexpr std::chrono::milliseconds maxWait{300};
    static constexpr std::chrono::milliseconds waitStep{10};

    ClipboardContextService();
    ClipboardContextService(std::shared_ptr<Pasteboard> pasteboard, std::shared_ptr<KeyPoster> keyPoster,
                            std::shared_ptr<Workspace> workspace);

    std::optional<std::string> selectedTextViaCopy() override;

private:
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<KeyPoster> keyPoster_;
    std::shared_ptr<Workspace> workspace_;
};

}  // namespace zd
