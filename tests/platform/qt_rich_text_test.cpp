/*
 * Checks that QtRichText turns an HTML page into text whose plain form and RTF export keep the
 * heading, inline styles, code, link, both list kinds and a character outside the Basic
 * Multilingual Plane, and that import returns null for malformed UTF-8 but accepts an empty page.
 */
#include "platform/linux/qt/qt_rich_text.h"

#include <gtest/gtest.h>

#include "support/qt_desktop_fixture.h"

namespace zd {
namespace {

class QtRichTextTest : public test::QtDesktopTest {};

TEST_F(QtRichTextTest, ImportsAPageAndWritesRTF) {
    QtRichText rich;
    auto text = rich.importHTML(
        "<html><head><style>p{margin:0}</style></head><body>"
        "<h1>Plan</h1><p>Use <b>bold</b>, <i>it</i>, <code>x{y}</code> and <a href=\"https://e.com/a\">link</a> 😀</p>"
        "<ul><li>one</li><li>two</li></ul><ol><li>first</li></ol><p></p><p></p></body></html>");
    ASSERT_TRUE(text);
    // The page ends in two empty paragraphs, so the imported text ends in a newline until
    // removeTrailingNewlines strips it.
    EXPECT_TRUE(text->plainString().ends_with("\n"));
    text->removeTrailingNewlines();
    const std::string plain = text->plainString();
    EXPECT_EQ(plain.substr(0, plain.find('\n')), "Plan");
    EXPECT_NE(plain.find("Use bold, it, x{y} and link 😀"), std::string::npos);
    EXPECT_FALSE(plain.ends_with("\n"));

    auto rtf = text->rtfData();
    ASSERT_TRUE(rtf);
    EXPECT_TRUE(rtf->starts_with("{\\rtf1"));
    EXPECT_TRUE(rtf->ends_with("}"));
    EXPECT_NE(rtf->find("{\\b\\f0"), std::string::npos);
    EXPECT_NE(rtf->find("\\i\\f0"), std::string::npos);
    EXPECT_NE(rtf->find("\\f1"), std::string::npos);           // monospace code
    EXPECT_NE(rtf->find("x\\{y\\}"), std::string::npos);       // braces escaped
    EXPECT_NE(rtf->find("HYPERLINK \"https://e.com/a\""), std::string::npos);
    EXPECT_NE(rtf->find("\\u-10179?\\u-8704?"), std::string::npos);  // the emoji as two UTF-16 units
    EXPECT_NE(rtf->find("\\u8226?\\tab {\\f0\\fs24 one}"), std::string::npos);
    EXPECT_NE(rtf->find("{\\cf1\\ul\\f0\\fs24 link}"), std::string::npos);
    EXPECT_NE(rtf->find("1.\\tab {\\f0\\fs24 first}"), std::string::npos);
    // Braces balance, so the document is readable.
    int depth = 0;
    // A backslash skips the character after it, so escaped braces such as those in x\{y\} are not
    // counted; a depth below zero would mean a close brace before its open one.
    for (std::size_t i = 0; i < rtf->size(); ++i) {
        if ((*rtf)[i] == '\\') { ++i; continue; }
        if ((*rtf)[i] == '{') ++depth;
        if ((*rtf)[i] == '}') --depth;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST_F(QtRichTextTest, BrokenUTF8IsNotImported) {
    QtRichText rich;
    EXPECT_EQ(rich.importHTML("<p>caf\xC3</p>"), nullptr);
    // Empty input is valid and yields a text, so null stands only for input that fails to decode.
    EXPECT_NE(rich.importHTML(""), nullptr);
}

}  // namespace
}  // namespace zd
