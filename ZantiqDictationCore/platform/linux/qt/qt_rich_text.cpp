/*
 * Turns HTML into a QTextDocument, then writes it back out as plain text or as RTF. importHTML
 * decodes strict UTF-8 and returns null without a QGuiApplication; otherwise it wraps the document
 * in a QtAttributedText, which owns it. rtfOf walks blocks, then fragments. Each block becomes a
 * paragraph, with a hanging marker for list items, and each fragment becomes a group carrying its
 * character formatting. Links are wrapped in a HYPERLINK field. appendEscaped is the only path by
 * which document text reaches the RTF, and pictures become their alternative text in both outputs.
 */
#include "platform/linux/qt/qt_rich_text.h"

#include <QGuiApplication>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

namespace zd {
namespace {

// Used when a fragment has no point size of its own: with no size adjustment it gives 12 pt,
// written as \fs24.
constexpr double kBasePointSize = 12.0;

void appendEscaped(std::string& out, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t unit = text[i].unicode();
        switch (unit) {
            case u'\\': out += "\\\\"; break;
            case u'{': out += "\\{"; break;
            case u'}': out += "\\}"; break;
            case u'\t': out += "\\tab "; break;
            case u'\n':
            // U+2028 is a line separator, so it breaks the line within the paragraph; U+2029 is a
            // paragraph separator, so it becomes \par; U+00A0 becomes RTF's no-break space \~.
            case 0x2028: out += "\\line "; break;
            case 0x2029: out += "\\par "; break;
            case 0xA0: out += "\\~"; break;
            default:
                // Controls (C0, DEL, C1) are no text: a reader would hand them on as keys.
                if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f)) break;
                if (unit < 0x80) {
                    out += static_cast<char>(unit);
                } else {
                    // \uN takes a signed 16-bit number; each UTF-16 unit (surrogates too) is one.
                    out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "?";
                }
        }
    }
}

// What a fragment stands for as text: a picture (an embedded object, U+FFFC in the document) is
// its alternative text, never the placeholder character.
QString textOf(const QTextFragment& fragment) {
    QString text = fragment.text();
    if (!text.contains(QChar::ObjectReplacementCharacter)) return text;
    // For a fragment that is not an image, the placeholder is replaced by an empty string, so it
    // simply disappears.
    const QString alternative =
        fragment.charFormat().isImageFormat() ? fragment.charFormat().stringProperty(QTextFormat::ImageAltText) : QString();
    return text.replace(QChar::ObjectReplacementCharacter, alternative);
}

// Chooses font \f1 (Courier) in rtfOf: the format is monospace when it is marked fixed-pitch or
// when any family name, lowercased, contains one of these words.
bool isMonospace(const QTextCharFormat& format) {
    if (format.fontFixedPitch()) return true;
    for (const QString& family : format.fontFamilies().toStringList()) {
        const QString f = family.toLower();
        if (f.contains("mono") || f.contains("courier") || f == "monospace" || f.contains("consol")) return true;
    }
    return false;
}

// RTF's \fs counts half points, rounded half up. For example, 10.5 pt gives 21, and no size with
// adjustment 2 gives 12 + 6 = 18 pt, which is 36.
int halfPoints(const QTextCharFormat& format) {
    double size = format.fontPointSize();
    if (size <= 0) {
        // HTML headings come as size adjustments (h1 = +3 ... small = -1).
        size = kBasePointSize + 3.0 * format.intProperty(QTextFormat::FontSizeAdjustment);
    }
    return static_cast<int>(size * 2 + 0.5);
}

std::string rtfOf(const QTextDocument& document) {
    // Font 0 is Helvetica and font 1 is Courier. Colour entry 0 is left as the default and entry 1
    // is blue (0,0,238), which links select with \cf1.
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1"
                      "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}{\\f1\\fmodern\\fcharset0 Courier;}}"
                      "{\\colortbl;\\red0\\green0\\blue238;}\n";
    bool first = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // \par goes only between blocks, so no empty paragraph trails the last one; \pard then
        // resets the paragraph formatting for each block.
        if (!first) out += "\\par\n";
        first = false;
        out += "\\pard";
        if (QTextList* list = block.textList()) {
            // The indent is 360 twips per list level, and \fi-360 pulls the first line back so the
            // marker sits in the indent and \tab moves on to the text. For example, level 2 gives
            // \li720\fi-360.
            int indent = 360 * list->format().indent();
            out += "\\li" + std::to_string(indent) + "\\fi-360 ";
            // Numbered styles have their number; bullet styles get a bullet.
            const auto style = list->format().style();
            const bool bullet = style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
                                style == QTextListFormat::ListSquare;
            // itemText gives the number text, such as "1."; a style that yields none falls back to
            // a bullet.
            QString marker = bullet ? QString(QChar(0x2022)) : list->itemText(block);
            if (marker.isEmpty()) marker = QString(QChar(0x2022));
            appendEscaped(out, marker);
            out += "\\tab ";
        } else {
            out += " ";
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            std::string group = "{";
            if (format.fontWeight() >= QFont::Bold) group += "\\b";
            if (format.fontItalic()) group += "\\i";
            const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
            if (format.fontUnderline() && !link) group += "\\ul";
            if (format.fontStrikeOut()) group += "\\strike";
            group += isMonospace(format) ? "\\f1" : "\\f0";
            group += "\\fs" + std::to_string(halfPoints(format)) + " ";
            if (link) {
                out += "{\\field{\\*\\fldinst{HYPERLINK \"";
                appendEscaped(out, format.anchorHref());
                out += "\"}}{\\fldrslt";
                group.insert(1, "\\cf1\\ul");
            }
            out += group;
            appendEscaped(out, textOf(fragment));
            out += "}";
            if (link) out += "}}";
        }
    }
    out += "}";
    return out;
}

class QtAttributedText final : public AttributedText {
public:
    explicit QtAttributedText(std::unique_ptr<QTextDocument> document) : document_(std::move(document)) {}

    // The document's plain text, each picture in it as its alternative text.
    std::string plainString() const override {
        QString text = document_->toPlainText();
        if (!text.contains(QChar::ObjectReplacementCharacter)) return text.toStdString();
        // The placeholders in document order, each with the text it stands for.
        QStringList alternatives;
        for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.isValid()) continue;
                const QString alternative = fragment.charFormat().isImageFormat()
                                                ? fragment.charFormat().stringProperty(QTextFormat::ImageAltText)
                                                : QString();
                // Each placeholder inside a fragment takes that fragment's alternative text, or an
                // empty string when the fragment is not an image.
                for (qsizetype n = fragment.text().count(QChar::ObjectReplacementCharacter); n > 0; --n)
                    alternatives.append(alternative);
            }
        }
        QString out;
        qsizetype next = 0;
        // A placeholder with no entry left in the list is dropped.
        for (const QChar c : text) {
            if (c != QChar::ObjectReplacementCharacter) out.append(c);
            else if (next < alternatives.size()) out.append(alternatives[next++]);
        }
        return out.toStdString();
    }

    void removeTrailingNewlines() override {
        QTextCursor cursor(document_.get());
        // Each pass deletes the character before the end while the plain text still ends in '\n'.
        // For example, "a\n\n" is three blocks, takes two passes and leaves "a".
        while (true) {
            const QString text = document_->toPlainText();
            if (text.isEmpty() || !text.endsWith(QLatin1Char('\n'))) break;
            cursor.movePosition(QTextCursor::End);
            const int before = document_->characterCount();
            cursor.deletePreviousChar();
            if (document_->characterCount() >= before) break;  // nothing could be deleted
        }
    }

    std::optional<std::string> rtfData() const override { return rtfOf(*document_); }

private:
    std::unique_ptr<QTextDocument> document_;
};

}  // namespace

std::unique_ptr<AttributedText> QtRichText::importHTML(const std::string& html) {
    // The document needs the font database of a GUI application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    // Any invalid UTF-8 makes the import fail with null, rather than going through as replacement
    // characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(html.data(), static_cast<qsizetype>(html.size())));
    if (decoder.hasError()) return nullptr;
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(text);
    return std::make_unique<QtAttributedText>(std::move(document));
}

// On this platform the RichText factory always gives the Qt implementation.
std::shared_ptr<RichText> RichText::make() { return std::make_shared<QtRichText>(); }

}  // namespace zd
