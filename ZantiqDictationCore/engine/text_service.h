#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/context_service.h"
#include "engine/markdown_service.h"
#include "foundation/config_manager.h"
#include "platform/clipboard_chords.h"
#include "platform/key_poster.h"
#include "platform/pasteboard.h"
#include "platform/rich_text.h"
#include "platform/workspace.h"

namespace zd {

// Puts a finished text at the cursor of the front application: onto the clipboard in the forms its
// kind calls for (and onto the primary selection for terminals that paste from there), then the
// front application's paste keys, then, 0.1 s later (or once the application has read the text,
// when it is slower than that; at most 2 s), the clipboard's previous content (every type
// it held) and the previous primary selection come back. While another window holds the keyboard
// (a desktop menu) the paste keys wait for it to let go, so that they reach the application; if it
// never does, the text stays on the clipboard. Used on the main thread.
class TextService {
public:
    enum class TextKind { html, markdown, plainText };

    static constexpr std::chrono::milliseconds restoreDelay{100};
    // Where the clipboard tells when the pasted text was read, a restore that finds it unread waits
    // for the read, looking this often, up to this long after the paste keys.
    static constexpr std::chrono::milliseconds restoreReadPollInterval{50};
    static constexpr std::chrono::milliseconds restoreReadWaitLimit{2000};
    // While another window holds the keyboard the paste is retried this often, for this long.
    static constexpr std::chrono::milliseconds keyboardWaitInterval{100};
    static constexpr std::chrono::milliseconds keyboardWaitLimit{30000};

    explicit TextService(std::shared_ptr<ContextServiceProtocol> contextService);
    TextService(std::shared_ptr<ContextServiceProtocol> contextService, std::shared_ptr<Pasteboard> pasteboard,
                std::shared_ptr<RichText> richText, std::shared_ptr<KeyPoster> keyPoster,
                std::shared_ptr<Workspace> workspace, std::shared_ptr<ConfigManager> config);

    // Pastes the text. An empty text inserts nothing and leaves the clipboard alone.
    void insertText(const std::string& text);
    // A renderer for the text with the front application's spacing setting.
    MarkdownService makeMarkdownService(const std::string& markdown);

    static TextKind detectTextKind(const std::string& text);
    static bool containsMarkdownMarker(const std::string& text);

    const std::shared_ptr<ContextServiceProtocol>& contextService() const { return contextService_; }

private:
    struct RestoreState;

    PasteboardItem htmlItem(const std::string& html);
    std::optional<PasteboardItem> markdownItem(const std::string& markdown);
    std::unique_ptr<AttributedText> attributedString(const std::string& html);
    PasteboardItem makeMarkdownPasteboardItem(AttributedText& attributedString, const std::string& html,
                                              const std::string& markdown);
    std::optional<std::string> rtfData(const AttributedText& attributedString);
    // Posts the front application's paste keys.
    void simulatePaste(const KeyChord& chord);
    void schedulePasteboardRestore(PasteboardItem previous);
    void pasteWhenKeyboardIsFree(const KeyChord& chord, PasteboardItem previous);
    static void waitForKeyboard(std::shared_ptr<RestoreState> state, std::shared_ptr<Pasteboard> pasteboard,
                                std::shared_ptr<KeyPoster> keyPoster, KeyChord chord, unsigned long generation,
                                long triesLeft);
    static void restoreLater(std::shared_ptr<RestoreState> state, std::shared_ptr<Pasteboard> pasteboard,
                             unsigned long generation);
    static void restoreWhenRead(std::shared_ptr<RestoreState> state, std::shared_ptr<Pasteboard> pasteboard,
                                unsigned long generation, long readsBefore, std::chrono::milliseconds waited);
    static void restorePasteboard(Pasteboard& pasteboard, const PasteboardItem& previous);

    std::shared_ptr<ContextServiceProtocol> contextService_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<RichText> richText_;
    std::shared_ptr<KeyPoster> keyPoster_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<RestoreState> restoreState_;
};

}  // namespace zd
