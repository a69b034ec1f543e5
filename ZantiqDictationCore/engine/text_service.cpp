#include "engine/text_service.h"
#include "runtime/text_encoding.h"

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <string_view>

#include "foundation/logger.h"
#include "engine/markdown_document.h"
#include "platform/clipboard_chords.h"
#include "platform/key_map.h"
#include "runtime/dispatch_queue.h"

namespace zd {
namespace {

constexpr std::array<std::string_view, 5> kHTMLMarkers = {"<html", "<p>", "<body>", "<li", "<meta"};
constexpr std::array<std::string_view, 9> kMarkdownMarkers = {"# ", "## ", "### ", "```", "**", "* ", "- ", "`", "["};

void logError(const std::string& message) { Logger::shared()->log(message, LogCategory::ui, LogLevel::error); }

// Broken byte sequences become U+FFFD.
std::string repairedUTF8(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUTF8String(out);
    return out;
}

PasteboardItem plainItem(const std::string& text) {
    PasteboardItem item;
    item.setData(PasteboardType::string, text);
    return item;
}

}  // namespace

// The content to put back once the paste is done. A second insertion before the first restore ran
// must put back the user's content, not the first insertion's text, so the pending content is kept
// here and only the newest restore runs.
struct TextService::RestoreState {
    std::optional<PasteboardItem> pending;
    // Set once an insertion put its text on the primary selection too: what was there before.
    std::optional<std::optional<std::string>> pendingSelection;
    unsigned long generation = 0;
};

TextService::TextService(std::shared_ptr<ContextServiceProtocol> contextService)
    : TextService(std::move(contextService), Pasteboard::general(), RichText::shared(), KeyPoster::shared(),
                  Workspace::shared(), ConfigManager::shared()) {}

TextService::TextService(std::shared_ptr<ContextServiceProtocol> contextService, std::shared_ptr<Pasteboard> pasteboard,
                         std::shared_ptr<RichText> richText, std::shared_ptr<KeyPoster> keyPoster,
                         std::shared_ptr<Workspace> workspace, std::shared_ptr<ConfigManager> config)
    : contextService_(std::move(contextService)),
      pasteboard_(std::move(pasteboard)),
      richText_(std::move(richText)),
      keyPoster_(std::move(keyPoster)),
      workspace_(std::move(workspace)),
      config_(std::move(config)),
      restoreState_(std::make_shared<RestoreState>()) {}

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
    std::string identifier;
    if (contextService_) identifier = contextService_->getAppIdentifier().value_or("");
    bool spacing = false;
    if (config_) {
        auto value = config_->get("markdown.apps.{" + identifier + "}.add_spacing_after_elements");
        spacing = value ? value->asBool().value_or(false) : false;
    }
    return MarkdownService(markdown, spacing);
}

void TextService::insertText(const std::string& text) {
    if (text.empty() || !pasteboard_) return;
    // While an earlier insertion's restore is pending, the clipboard holds that insertion's text;
    // what must come back is what the user had before it.
    PasteboardItem previous = restoreState_->pending ? *restoreState_->pending : pasteboard_->contents();

    PasteboardItem item;
    switch (detectTextKind(text)) {
        case TextKind::plainText:
            item = plainItem(text);
            break;
        case TextKind::html:
            item = htmlItem(text);
            break;
        case TextKind::markdown:
            // A page that cannot be imported still gets pasted, as the Markdown text itself.
            item = markdownItem(text).value_or(plainItem(text));
            break;
    }

    const ClipboardChords chords =
        ClipboardChords::forApplication(workspace_ ? workspace_->frontmostApplication() : std::nullopt);
    pasteboard_->clearContents();
    pasteboard_->writeItem(item);
    if (chords.pastesPrimarySelection) {
        if (!restoreState_->pendingSelection) restoreState_->pendingSelection = pasteboard_->selectionString();
        const std::string* plain = item.data(PasteboardType::string);
        pasteboard_->setSelectionString(plain ? *plain : text);
    }
    if (keyPoster_ && !keyPoster_->reachesFocusedWindow()) {
        // No keys of ours reach the window that has the keyboard (a Wayland program where only
        // X11 keys can be sent): the text stays on the clipboard, to be pasted by hand.
        restoreState_->pending.reset();
        restoreState_->pendingSelection.reset();
        ++restoreState_->generation;
        logError("Synthetic keys cannot reach the focused window; the text is left on the clipboard.");
        return;
    }
    if (keyPoster_ && keyPoster_->keyboardHeldElsewhere()) {
        pasteWhenKeyboardIsFree(chords.paste, std::move(previous));
        return;
    }
    simulatePaste(chords.paste);
    schedulePasteboardRestore(std::move(previous));
}

void TextService::pasteWhenKeyboardIsFree(const KeyChord& chord, PasteboardItem previous) {
    // Another client holds the keyboard (a desktop menu opened by the same key combination): the
    // paste keys would go to it and the text would be lost. The paste waits until it lets go; if
    // it never does, the text stays on the clipboard.
    Logger::shared()->log("Another window holds the keyboard; the paste waits for it.", LogCategory::ui, LogLevel::info);
    auto state = restoreState_;
    const unsigned long generation = ++state->generation;
    state->pending = std::move(previous);
    waitForKeyboard(state, pasteboard_, keyPoster_, chord, generation, keyboardWaitLimit / keyboardWaitInterval);
}

void TextService::waitForKeyboard(std::shared_ptr<RestoreState> state, std::shared_ptr<Pasteboard> pasteboard,
                                  std::shared_ptr<KeyPoster> keyPoster, KeyChord chord, unsigned long generation,
                                  long triesLeft) {
    DispatchQueue::main()->asyncAfter(keyboardWaitInterval, [=] {
        if (state->generation != generation) return;  // a later insertion took the clipboard over
        if (keyPoster->keyboardHeldElsewhere()) {
            if (triesLeft > 1) {
                waitForKeyboard(state, pasteboard, keyPoster, chord, generation, triesLeft - 1);
                return;
            }
            state->pending.reset();
            state->pendingSelection.reset();
            logError("The keyboard stayed with another window; the text is left on the clipboard.");
            return;
        }
        keyPoster->postKeyStroke(chord.keyCode, chord.flags);
        restoreLater(state, pasteboard, generation);
    });
}

PasteboardItem TextService::htmlItem(const std::string& html) {
    if (!isValidUTF8(html)) {
        logError("Failed to convert HTML to data");
        return plainItem(repairedUTF8(html));
    }
    PasteboardItem item;
    // Targets that read only plain text get the text the page shows, not its markup.
    if (auto rich = attributedString(html)) {
        rich->removeTrailingNewlines();
        item.setData(PasteboardType::string, rich->plainString());
    }
    item.setData(PasteboardType::html, html);
    return item;
}

std::optional<PasteboardItem> TextService::markdownItem(const std::string& markdown) {
    MarkdownService service = makeMarkdownService(markdown);
    MarkdownDocument document(service.markdown());
    std::string page = service.renderPage(document.root());
    auto rich = attributedString(page);
    if (!rich) return std::nullopt;
    return makeMarkdownPasteboardItem(*rich, page, service.markdown());
}

std::unique_ptr<AttributedText> TextService::attributedString(const std::string& html) {
    std::unique_ptr<AttributedText> rich;
    if (richText_ && isValidUTF8(html)) rich = richText_->importHTML(html);
    if (!rich) logError("Failed to convert html to attributed string");
    return rich;
}

PasteboardItem TextService::makeMarkdownPasteboardItem(AttributedText& attributedString, const std::string& html,
                                                       const std::string& markdown) {
    PasteboardItem item;
    attributedString.removeTrailingNewlines();
    item.setData(PasteboardType::string, attributedString.plainString());
    if (isValidUTF8(html)) {
        item.setData(PasteboardType::html, html);
    } else {
        logError("Failed to convert HTML to data");
    }
    if (auto rtf = rtfData(attributedString)) {
        item.setData(PasteboardType::rtf, *rtf);
    } else {
        logError("Failed to convert attributed string to RTF data");
    }
    item.setData(PasteboardType::markdown, markdown);
    return item;
}

std::optional<std::string> TextService::rtfData(const AttributedText& attributedString) {
    return attributedString.rtfData();
}

void TextService::simulatePaste(const KeyChord& chord) {
    if (keyPoster_) keyPoster_->postKeyStroke(chord.keyCode, chord.flags);
}

void TextService::schedulePasteboardRestore(PasteboardItem previous) {
    auto state = restoreState_;
    const unsigned long generation = ++state->generation;
    state->pending = std::move(previous);
    restoreLater(state, pasteboard_, generation);
}

void TextService::restoreLater(std::shared_ptr<RestoreState> state, std::shared_ptr<Pasteboard> pasteboard,
                               unsigned long generation) {
    // Called right after the paste keys went out, on the main thread that also answers the
    // application's request for the text: nothing can have read it yet.
    const long readsBefore = pasteboard->readCount();
    restoreWhenRead(std::move(state), std::move(pasteboard), generation, readsBefore, restoreDelay);
}

void TextService::restoreWhenRead(std::shared_ptr<RestoreState> state, std::shared_ptr<Pasteboard> pasteboard,
                                  unsigned long generation, long readsBefore, std::chrono::milliseconds waited) {
    const auto delay = waited == restoreDelay ? restoreDelay : restoreReadPollInterval;
    DispatchQueue::main()->asyncAfter(delay, [state, pasteboard, generation, readsBefore, waited] {
        // A later insertion took over the restore.
        if (state->generation != generation || !state->pending) return;
        // An application that is slow to handle the paste keys (a loaded machine) asks for the
        // text later than the usual 0.1 s; putting the old content back first would paste that
        // instead. Where the clipboard tells when the text was read, the restore waits for it.
        const long reads = pasteboard->readCount();
        if (reads >= 0 && reads == readsBefore && waited < restoreReadWaitLimit) {
            restoreWhenRead(state, pasteboard, generation, readsBefore, waited + restoreReadPollInterval);
            return;
        }
        PasteboardItem content = std::move(*state->pending);
        state->pending.reset();
        restorePasteboard(*pasteboard, content);
        if (state->pendingSelection) {
            pasteboard->setSelectionString(*state->pendingSelection);
            state->pendingSelection.reset();
        }
    });
}

void TextService::restorePasteboard(Pasteboard& pasteboard, const PasteboardItem& previous) {
    pasteboard.clearContents();
    if (!previous.empty()) pasteboard.writeItem(previous);
}

}  // namespace zd
