#include "engine/text_service.h"
#include "runtime/text_encoding.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <string_view>

#include "foundation/logger_protocol.h"
#include "engine/markdown_document.h"
#include "engine/pasted_forms.h"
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

}  // namespace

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
    enqueue(text, std::move(done));
}

ClipboardItem TextService::clipboardItem(LoggerProtocol& logger, RichText* richText, ConfigManager* config,
                                         const std::string& text, const std::optional<std::string>& identifier) {
    ClipboardItem item;
    switch (detectTextKind(text)) {
        case TextKind::plainText:
            item = plainItem(text);
            break;
        case TextKind::html:
            item = htmlItem(logger, richText, text);
            break;
        case TextKind::markdown:
            // A page that cannot be imported still gets pasted, as the Markdown text itself.
            item = markdownItem(logger, richText, markdownServiceFor(config, text, identifier)).value_or(plainItem(text));
            break;
    }
    // The last step, after rendering: a page decodes character references (`&#3;`) into the very
    // characters the text was cleaned of, so every form is cleaned again by its own syntax.
    if (PastedForms::clean(item))
        logInfo(logger, "Control characters were removed from the text before the paste.");
    // The text is on the clipboard only for the paste: clipboard managers are asked to keep it
    // out of their history.
    item.setData(ClipboardType::passwordManagerHint, "secret");
    item.setData(ClipboardType::copyqHidden, "1");
    return item;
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


}  // namespace zd
