#include "engine/pasted_forms.h"

#include <cctype>
#include <cstdint>
#include <optional>

namespace zd {
namespace PastedForms {
namespace {

// The UTF-8 of U+FFFC, which stands for an embedded object (a picture) in a rendered text.
constexpr std::string_view kObjectReplacement = "\xef\xbf\xbc";

// The code point of a reference's digits, capped: a number past Unicode is no control either.
std::optional<char32_t> referenceValue(std::string_view digits, bool hex) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (value > 0x10ffff) value = 0x110000;
    }
    return static_cast<char32_t>(value);
}

bool isDigitOf(char c, bool hex) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The length of a numeric character reference at the start of `text` ("&#3;", "&#x1B", ...) that
// stands for a control character; 0 when there is none.
std::size_t controlReferenceAt(std::string_view text) {
    if (text.size() < 3 || text[0] != '&' || text[1] != '#') return 0;
    std::size_t at = 2;
    const bool hex = text[at] == 'x' || text[at] == 'X';
    if (hex) ++at;
    const std::size_t digitsFrom = at;
    while (at < text.size() && isDigitOf(text[at], hex)) ++at;
    const auto value = referenceValue(text.substr(digitsFrom, at - digitsFrom), hex);
    // A NUL reference reads as U+FFFD in HTML, as a NUL elsewhere: it goes too.
    if (!value || (*value != 0 && !isControl(*value))) return 0;
    if (at < text.size() && text[at] == ';') ++at;
    return at;
}

// The length of the control character (one byte, or a C1 control's two) at the start of `text`;
// 0 when there is none.
std::size_t controlCharacterAt(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return 1;
    if (byte == 0xc2 && text.size() > 1) {
        const auto next = static_cast<unsigned char>(text[1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

// The bytes of the RTF document's code page (Windows-1252) that stand for no character, which
// readers map to the C1 controls of the same number.
bool isUndefinedInCodePage(unsigned byte) {
    return byte == 0x81 || byte == 0x8d || byte == 0x8f || byte == 0x90 || byte == 0x9d;
}

std::string withoutObjectReplacements(std::string text) {
    for (auto at = text.find(kObjectReplacement); at != std::string::npos; at = text.find(kObjectReplacement, at))
        text.erase(at, kObjectReplacement.size());
    return text;
}

}  // namespace

bool isControl(char32_t c) { return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f); }

std::string plain(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t control = controlCharacterAt(text.substr(i))) {
            i += control;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::string markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (const std::size_t control = controlCharacterAt(rest)) {
            i += control;
            continue;
        }
        if (const std::size_t reference = controlReferenceAt(rest)) {
            i += reference;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

std::string rtf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        // Line ends between the document's words are syntax, not text; any other control byte goes.
        if (rest[0] == '\r') {
            out.push_back(text[i++]);
            continue;
        }
        if (const std::size_t control = controlCharacterAt(rest)) {
            i += control;
            continue;
        }
        if (rest[0] != '\\' || rest.size() < 2) {
            out.push_back(text[i++]);
            continue;
        }
        // \'hh: one byte of the code page.
        if (rest[1] == '\'' && rest.size() >= 4 && std::isxdigit(static_cast<unsigned char>(rest[2])) &&
            std::isxdigit(static_cast<unsigned char>(rest[3]))) {
            const unsigned byte = *referenceValue(rest.substr(2, 2), true);
            if (isControl(byte) || isUndefinedInCodePage(byte)) {
                i += 4;
                continue;
            }
            out.append(rest.substr(0, 4));
            i += 4;
            continue;
        }
        // \uN: one UTF-16 unit as a signed 16-bit number, then (\uc1) one stand-in character.
        if (rest[1] == 'u' && rest.size() >= 3 && (std::isdigit(static_cast<unsigned char>(rest[2])) || rest[2] == '-')) {
            std::size_t at = rest[2] == '-' ? 3 : 2;
            const std::size_t digitsFrom = at;
            while (at < rest.size() && std::isdigit(static_cast<unsigned char>(rest[at]))) ++at;
            if (at > digitsFrom) {
                auto value = static_cast<long>(*referenceValue(rest.substr(digitsFrom, at - digitsFrom), false));
                if (rest[2] == '-') value = 65536 - value;
                if (value >= 0 && isControl(static_cast<char32_t>(value))) {
                    if (at < rest.size() && rest[at] == ' ') ++at;  // the control word's delimiter
                    if (at < rest.size() && rest[at] != '\\' && rest[at] != '{' && rest[at] != '}') ++at;
                    i += at;
                    continue;
                }
                out.append(rest.substr(0, at));
                i += at;
                continue;
            }
        }
        // Any other control word or escaped symbol: its backslash and the character after it as
        // they are (an escaped backslash never starts a reference).
        out.append(rest.substr(0, 2));
        i += 2;
    }
    return out;
}

bool clean(ClipboardItem& item) {
    bool removed = false;
    for (auto& [type, data] : item.types) {
        std::string cleaned;
        if (type == ClipboardType::string) {
            cleaned = plain(data);
            removed |= cleaned.size() != data.size();
            cleaned = withoutObjectReplacements(std::move(cleaned));
        } else if (type == ClipboardType::html || type == ClipboardType::markdown) {
            cleaned = markup(data);
            removed |= cleaned.size() != data.size();
        } else if (type == ClipboardType::rtf) {
            cleaned = rtf(data);
            removed |= cleaned.size() != data.size();
        } else {
            continue;
        }
        data = std::move(cleaned);
    }
    return removed;
}

}  // namespace PastedForms
}  // namespace zd
