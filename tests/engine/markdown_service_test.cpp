/*
 * Tests how MarkdownService turns a parsed MarkdownDocument into an HTML page made of the fixed
 * pageHead(), the rendered body, and the closing tags in kTail. body() checks and strips that
 * frame, so the table-driven cases compare only the body, and each case also names its
 * parameterized test. The cases pin the rules: the last block renders inline as a span, spacing
 * puts <br> between blocks, ordered lists broken by code blocks become nested div runs, and all
 * source text, HTML included, is escaped. Two more tests push a megabyte of text and very deep
 * nesting through the renderer.
 */
#include "engine/markdown_document.h"
#include "engine/markdown_service.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zd {
namespace {

const std::string kTail = "</body>\n</html>";

// Parses the text and renders from the document's root; the service also gets the text and the
// spacing flag that decides whether <br> goes between blocks.
std::string page(const std::string& markdown, bool spacing) {
    MarkdownDocument document(markdown);
    return MarkdownService(markdown, spacing).renderPage(document.root());
}

// The body between the fixed head and the closing tags.
std::string body(const std::string& markdown, bool spacing = false) {
    const std::string html = page(markdown, spacing);
    const std::string& head = MarkdownService::pageHead();
    // The page must start with the head and end with kTail before both are cut off; for "Hello"
    // what remains is "<span>Hello</span>".
    EXPECT_EQ(html.compare(0, head.size(), head), 0) << html;
    EXPECT_GE(html.size(), head.size() + kTail.size());
    EXPECT_EQ(html.substr(html.size() - kTail.size()), kTail);
    return html.substr(head.size(), html.size() - head.size() - kTail.size());
}

TEST(MarkdownServiceTest, EmptyTextIsTheFrameAlone) {
    // Pins the head at 740 bytes so any change to it is noticed; empty text gives an empty body
    // with or without spacing.
    EXPECT_EQ(MarkdownService::pageHead().size(), 740u);
    EXPECT_EQ(page("", false), MarkdownService::pageHead() + kTail);
    EXPECT_EQ(page("", true), MarkdownService::pageHead() + kTail);
}

struct Case {
    const char* name;
    std::string markdown;
    bool spacing;
    std::string body;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MarkdownBodyTest : public ::testing::TestWithParam<Case> {};

TEST_P(MarkdownBodyTest, RendersTheBody) {
    const Case& c = GetParam();
    EXPECT_EQ(body(c.markdown, c.spacing), c.body) << c.markdown;
}

// Each entry holds name, markdown, spacing flag and expected body, in that order.
const Case kCases[] = {
    // The last block becomes inline, with the spacing removed first.
    {"OneParagraph", "Hello", false, "<span>Hello</span>"},
    {"OneParagraphSpaced", "Hello", true, "<span>Hello</span>"},
    {"TwoParagraphs", "A\n\nB", false, "<p>A</p><span>B</span>"},
    {"TwoParagraphsSpaced", "A\n\nB", true, "<p>A</p><br><span>B</span>"},
    {"LastHeading", "Intro\n\n## Title *x*", false,
     "<p>Intro</p><span class=\"heading-inline h2\">Title <em>x</em></span>"},
    {"HeadingNotLast", "# Top\n\nText", true, "<h1>Top</h1><br><span>Text</span>"},
    {"SoftBreakIsHard", "a\nb", false, "<span>a<br>b</span>"},
    {"Inlines", "**b** *i* ~~s~~ `c`", false,
     "<span><strong>b</strong> <em>i</em> <del>s</del> <code>c</code></span>"},
    {"ThematicBreak", "a\n\n---\n\nb", false, "<p>a</p><hr><span>b</span>"},
    {"BlockQuoteSpaced", "> a\n>\n> b\n\nend", true,
     "<blockquote><p>a</p><br><p>b</p><br></blockquote><br><span>end</span>"},
    {"LinkWithoutDestination", "[text]()", false, "<span><a href=\"\">text</a></span>"},
    // An image arrives as its description, never as the picture's placeholder character.
    {"ImageIsItsDescription", "![a *b* `c`](img.png)", false, "<span>a b c</span>"},
    // Lists: items without <p>, task items like any item, no start number written.
    {"BulletList", "- one\n- two", false, "<ul><li>one</li><li>two</li></ul>"},
    {"TaskList", "- [ ] task\n- [x] done", false, "<ul><li>task</li><li>done</li></ul>"},
    {"OrderedListStartsAtThree", "3. a\n4. b", false, "<ol><li>a</li><li>b</li></ol>"},
    {"RunWithCodeBlock", "1. a\n\n```\ncode\n```\n\n2. b", false,
     "<div><div>1. a<pre><code>code\n</code></pre></div><div>2. b</div></div>"},
    {"RunWithCodeBlockSpacedLast", "1. a\n\n```\ncode\n```\n\n2. b", true,
     "<div><div>1. a<pre><code>code\n</code></pre></div><br><div>2. b</div></div>"},
    {"RunWithCodeBlockSpacedThenText", "1. a\n\n```\ncode\n```\n\n2. b\n\nEnd", true,
     "<div><div>1. a<pre><code>code\n</code></pre></div><br><div>2. b</div></div><br><span>End</span>"},
    {"RunWithParagraph", "1. a\n\npara\n\n2. b", false, "<ol><li>a<p>para</p></li><li>b</li></ol>"},
    {"RunEndsWithBulletList", "1. a\n\n- x\n\nend", false, "<ol><li>a<ul><li>x</li></ul></li></ol><span>end</span>"},
    {"BrokenNumberingIsTwoRuns", "1. a\n\npara\n\n1. b", false,
     "<ol><li>a</li></ol><p>para</p><ol><li>b</li></ol>"},
    // A run inside a list item reads the item's own later children, once each.
    {"NestedRunWithGap", "- 1. a\n\n  para\n\n  3. b", false,
     "<ul><li><ol><li>a</li></ol>para<ol><li>b</li></ol></li></ul>"},
    {"NestedRunMerged", "- 1. a\n\n  para\n\n  2. b\n- c", false,
     "<ul><li><ol><li>a<p>para</p></li><li>b</li></ol></li><li>c</li></ul>"},
    // Tables render their rows and cells.
    {"Table", "| a | b |\n|---|---|\n| 1 | *2* |", false,
     "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td><em>2</em></td></tr></table>"},
    {"TableSpaced", "| a |\n|---|\n| 1 |\n\nend", true,
     "<table><tr><th>a</th></tr><tr><td>1</td></tr></table><br><span>end</span>"},
    // Nothing from the text becomes markup.
    {"EscapedText", "a < b & c > d", false, "<span>a &lt; b &amp; c &gt; d</span>"},
    {"InlineHtmlIsText", "#include <iostream>", false, "<span>#include &lt;iostream&gt;</span>"},
    {"HtmlBlockIsText", "<div onclick=\"x()\">hi</div>", false,
     "&lt;div onclick=&quot;x()&quot;&gt;hi&lt;/div&gt;"},
    {"EscapedCode", "`a<b>&`\n\n```\n<p class=\"x\">\n```", false,
     "<p><code>a&lt;b&gt;&amp;</code></p><pre><code>&lt;p class=&quot;x&quot;&gt;\n</code></pre>"},
    {"EscapedDestinations", "[x](http://e.com/a\"b<c>) ![q&quot;<](s\"rc)", false,
     "<span><a href=\"http://e.com/a&quot;b&lt;c&gt;\">x</a> q&quot;&lt;</span>"},
};

// Each case's name becomes its test's suffix, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MarkdownBodyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownServiceTest, LargeTextRendersEveryBlock) {
    std::string markdown;
    int blocks = 0;
    // Each pass adds one paragraph and a one-item list, so blocks rises by two and the text ends
    // just over one MiB; blocks - 2 is the number in the last paragraph written.
    while (markdown.size() < 1024 * 1024) {
        markdown += "Paragraph " + std::to_string(blocks) + " with <tag> & text\n\n1. item\n\n";
        blocks += 2;
    }
    const std::string html = body(markdown);
    EXPECT_NE(html.find("Paragraph " + std::to_string(blocks - 2) + " with &lt;tag&gt; &amp; text"),
              std::string::npos);
    // No raw "<tag>" may appear anywhere, so every copy in the input was escaped.
    EXPECT_EQ(html.find("<tag>"), std::string::npos);
}

// Quotes and lists nested far deeper than any real text must not exhaust the stack; the innermost
// text still arrives.
TEST(MarkdownServiceTest, DeepNestingKeepsTheText) {
    // Each unit is repeated 50000 times to nest quotes, bullet items or ordered items that deep
    // before the final text.
    for (const std::string unit : {"> ", "- ", "1. "}) {
        std::string markdown;
        for (int i = 0; i < 50000; ++i) markdown += unit;
        markdown += "deep <text>";
        EXPECT_NE(body(markdown).find("deep &lt;text&gt;"), std::string::npos) << unit;
    }
}

}  // namespace
}  // namespace zd
