// No form of a pasted text holds a control character (C0 but tab and line feed, DEL, C1), however
// the answer wrote it: as the character itself or as a character reference that the rendering
// turns into one. The forms are the ones the real HTML import makes (plain text, HTML, RTF,
// Markdown) and the primary selection a terminal pastes; each is read back as its reader would.
#include "engine/pasted_forms.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/text_service.h"
#include "platform/key_map.h"
#include "support/fake_clipboard.h"
#include "support/fake_context_service.h"
#include "support/fake_key_poster.h"
#include "support/fake_logger.h"
#include "support/fake_workspace.h"
#include "support/qt_desktop_fixture.h"

namespace zd {
namespace {

// What a reader takes for a key rather than text.
bool isKey(char32_t c) { return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7f && c <= 0x9f); }

std::u32string utf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdU32String();
}

// HTML and Markdown as a reader decodes them: every numeric character reference, with or
// without its semicolon, is the character it stands for.
std::u32string decodedMarkup(const std::string& text) {
    std::u32string out;
    std::size_t plainFrom = 0;
    auto flush = [&](std::size_t to) { out += utf8(text.substr(plainFrom, to - plainFrom)); };
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '&' || text[i + 1] != '#') continue;
        const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
        std::size_t end = i + (hex ? 3 : 2);
        unsigned long value = 0;
        bool digits = false;
        for (; end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])); ++end) {
            if (!hex && !std::isdigit(static_cast<unsigned char>(text[end]))) break;
            value = std::min(value * (hex ? 16 : 10) + std::stoul(std::string(1, text[end]), nullptr, 16), 0x110000ul);
            digits = true;
        }
        if (!digits) continue;
        flush(i);
        out += static_cast<char32_t>(value);
        if (end < text.size() && text[end] == ';') ++end;
        plainFrom = end;
        i = end - 1;
    }
    flush(text.size());
    return out;
}

// RTF as a reader decodes it: \uN is one UTF-16 unit, \'hh one byte of Windows-1252 (whose
// undefined bytes readers give as the C1 control of that number), anything else its bytes.
std::u32string decodedRtf(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u' && i + 2 < text.size() &&
            (std::isdigit(static_cast<unsigned char>(text[i + 2])) || text[i + 2] == '-')) {
            std::size_t end = i + 3;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            long value = std::stol(text.substr(i + 2, end - i - 2));
            out += static_cast<char32_t>(value < 0 ? value + 65536 : value);
            i = end - 1;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == '\'') {
            out += static_cast<char32_t>(std::stoul(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;  // an escaped symbol or the first letter of a control word: syntax
        } else if (text[i] != '\r' && text[i] != '\n') {
            out += static_cast<char32_t>(static_cast<unsigned char>(text[i]));
        }
    }
    return out;
}

std::u32string asRead(const std::string& type, const std::string& data) {
    if (type == ClipboardType::html || type == ClipboardType::markdown) return decodedMarkup(data);
    if (type == ClipboardType::rtf) return decodedRtf(data);
    return utf8(data);
}

std::vector<char32_t> keysIn(const std::u32string& text) {
    std::vector<char32_t> keys;
    for (char32_t c : text)
        if (isKey(c)) keys.push_back(c);
    return keys;
}

// The code points a terminal takes for keys.
std::vector<char32_t> controlCodePoints() {
    std::vector<char32_t> points;
    for (char32_t c = 1; c < 0x20; ++c) points.push_back(c);
    for (char32_t c = 0x7f; c <= 0x9f; ++c) points.push_back(c);
    return points;
}

std::string utf8Of(char32_t c) { return QString::fromStdU32String(std::u32string(1, c)).toStdString(); }

enum class Written { literally, decimal, hexadecimal };

struct FormsCase {
    const char* name;
    const char* before;  // the answer up to the control character
    const char* after;
    Written written;
};

void PrintTo(const FormsCase& c, std::ostream* os) { *os << c.name; }

class PastedFormsTest : public test::QtDesktopTest, public ::testing::WithParamInterface<FormsCase> {
protected:
    // Pastes `answer` into a terminal that pastes the primary selection too; the clipboard's item
    // and the primary selection at the moment the paste keys went out.
    std::pair<ClipboardItem, std::optional<std::string>> paste(const std::string& answer) {
        auto clipboard = std::make_shared<test::FakeClipboard>();
        auto keys = std::make_shared<test::FakeKeyPoster>();
        auto workspace = std::make_shared<test::FakeWorkspace>();
        workspace->front = RunningApplication{.pid = 4242, .bundleIdentifier = "xterm", .windowClass = "XTerm",
                                              .windowInstance = "xterm", .executableName = "xterm"};
        std::optional<std::pair<ClipboardItem, std::optional<std::string>>> pasted;
        keys->onStroke = [&](uint16_t, uint64_t) {
            if (!pasted) pasted.emplace(clipboard->item, clipboard->selection);
        };
        TextService service(std::make_shared<test::FakeContextService>(), clipboard, RichText::make(), keys, workspace,
                            std::make_shared<ConfigManager>(), logger, TextService::inPlace());
        service.insertText(answer);
        EXPECT_TRUE(test::waitUntil([&] { return pasted.has_value(); }, std::chrono::seconds(5), test::turnQtLoop));
        keys->onStroke = nullptr;  // the restore that may follow runs after this returned
        return pasted.value_or(std::pair<ClipboardItem, std::optional<std::string>>{});
    }

    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
};

TEST_P(PastedFormsTest, HoldNoControlCharacter) {
    const FormsCase& row = GetParam();
    for (char32_t c : controlCodePoints()) {
        char reference[16];
        if (row.written == Written::decimal) std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(c));
        if (row.written == Written::hexadecimal) std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(c));
        const std::string control = row.written == Written::literally ? utf8Of(c) : std::string(reference);
        const std::string answer = row.before + control + row.after;
        SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned>(c)) + " in " + answer);
        const auto [item, selection] = paste(answer);
        ASSERT_FALSE(item.empty());
        for (const auto& [type, data] : item.types) {
            SCOPED_TRACE(type);
            EXPECT_EQ(keysIn(asRead(type, data)), std::vector<char32_t>{}) << data;
        }
        ASSERT_TRUE(selection.has_value());
        EXPECT_EQ(keysIn(utf8(*selection)), std::vector<char32_t>{}) << *selection;
        // The words around it arrive.
        const std::string* plain = item.data(ClipboardType::string);
        ASSERT_TRUE(plain);
        EXPECT_NE(plain->find("x"), std::string::npos) << *plain;
        EXPECT_NE(plain->find("touch FILE"), std::string::npos) << *plain;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PastedFormsTest,
    ::testing::Values(FormsCase{"PlainLiteral", "x", "  touch FILE", Written::literally},
                      FormsCase{"PlainDecimalReference", "x", "  touch FILE", Written::decimal},
                      FormsCase{"PlainHexReference", "x", "  touch FILE", Written::hexadecimal},
                      FormsCase{"HtmlLiteral", "<p>x", "  touch FILE</p>", Written::literally},
                      FormsCase{"HtmlDecimalReference", "<p>x", "  touch FILE</p>", Written::decimal},
                      FormsCase{"HtmlHexReference", "<p>esc ", "[201~x  touch FILE</p>", Written::hexadecimal},
                      FormsCase{"MarkdownLiteral", "**x**", "  touch FILE", Written::literally},
                      FormsCase{"MarkdownDecimalReference", "**x**", "  touch FILE", Written::decimal},
                      FormsCase{"MarkdownHexReference", "- item x", "  touch FILE", Written::hexadecimal}),
    [](const ::testing::TestParamInfo<FormsCase>& info) { return std::string(info.param.name); });

// A picture in an HTML answer is its description in the text forms, never the object replacement
// character (U+FFFC) that stands for it in the rendered page.
TEST_F(PastedFormsTest, APictureIsItsDescription) {
    const auto [item, selection] = paste("<p>Look <img src=\"https://example.com/a.png\" alt=\"a chart\"> here</p>");
    const std::string* plain = item.data(ClipboardType::string);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "Look a chart here");
    EXPECT_EQ(selection, *plain);
    // The RTF of a rendered page says the same.
    auto rich = RichText::make()->importHTML("<p>Look <img src=\"a.png\" alt=\"a chart\"> here</p>");
    ASSERT_TRUE(rich);
    const auto rtf = rich->rtfData();
    ASSERT_TRUE(rtf);
    const std::u32string read = asRead(ClipboardType::rtf, *rtf);
    EXPECT_EQ(read.find(U'\uFFFC'), std::u32string::npos) << *rtf;
    EXPECT_NE(read.find(U"a chart"), std::u32string::npos) << *rtf;
}

// The cleaning of each form by its own syntax, where the import would not show it: references
// without a semicolon or with leading zeros, RTF's own escapes, and what must stay.
TEST(PastedFormsCleaning, RemovesEveryWayOfWritingAControlAndNothingElse) {
    struct Case {
        std::string (*clean)(std::string_view);
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {PastedForms::markup, "a&#3b&#0003;c&#X1b;d&#x9B;e", "abcde"},
        {PastedForms::markup, "&#9;&#10;&#x41;&amp;#3;&#65536;&#;&#x;", "&#9;&#10;&#x41;&amp;#3;&#65536;&#;&#x;"},
        {PastedForms::markup, "&#99999999999999999999;", "&#99999999999999999999;"},
        {PastedForms::rtf, "{\\rtf1 a\\u3?b\\u155?c\\'1b\\'9dd\\'e9\\u-10179?\\u-8704?\\\\u3?}",
         "{\\rtf1 abcd\\'e9\\u-10179?\\u-8704?\\\\u3?}"},
        {PastedForms::plain, "a\x03" "b\xc2\x9b" "c\x7f\td\n", "abc\td\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.clean(c.in), c.out);
    }
}

}  // namespace
}  // namespace zd
