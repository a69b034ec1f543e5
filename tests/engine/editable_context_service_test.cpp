#include "engine/editable_context_service.h"

#include <gtest/gtest.h>

#include "support/fake_element.h"
#include "support/log_capture.h"

namespace zd {
namespace {

using test::FakeElement;

std::string wordsText(int first, int last, const std::string& separator = " ") {
    std::string text;
    for (int i = first; i <= last; ++i) {
        if (i > first) text += separator;
        text += "w" + std::to_string(i);
    }
    return text;
}

class EditableContextServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<AccessibilityService> accessibility = std::make_shared<AccessibilityService>(nullptr);
    EditableContextService service{accessibility, Logger::shared()};
};

struct CursorCase {
    const char* name;
    std::string value;
    long location;
    long length;
    std::optional<std::string> selected;
    std::optional<std::string> before;
    std::optional<std::string> after;
    std::optional<std::string> expectedSelected;
};

TEST_F(EditableContextServiceTest, TextAroundTheCursor) {
    // "😀" is two UTF-16 units; offsets count in those.
    const std::vector<CursorCase> cases = {
        {"caret in the middle", "Hello world", 5, 0, "", "Hello", " world", ""},
        {"caret at the start", "Hello", 0, 0, "", "", "Hello", ""},
        {"caret at the end", "Hello", 5, 0, "", "Hello", "", ""},
        {"selection", "one two three", 4, 3, "two", "one ", " three", "two"},
        {"selection reported as a caret at its start", "one two three", 4, 0, "two", "one ", " three", "two"},
        {"emoji before the caret", "Hi 😀 there", 5, 0, "", "Hi 😀", " there", ""},
        {"selected emoji", "a😀b", 1, 2, "😀", "a", "b", "😀"},
        {"caret past the end", "abc", 40, 0, "", "abc", "", ""},
        {"range running past the end", "abc", 1, 40, "", "a", "", ""},
        {"caret inside a surrogate pair", "a😀b", 2, 0, "", "a", "😀b", ""},
        {"negative location", "abc", -3, 0, "", "", "abc", ""},
        {"no selected text attribute", "abc", 1, 0, std::nullopt, "a", "bc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            auto element = FakeElement::text("AXTextField", c.value, c.location, c.length, c.selected);
            auto context = service.extract(element);
            ASSERT_TRUE(context.has_value());
            EXPECT_EQ(context->textBeforeCursor, c.before);
            EXPECT_EQ(context->textAfterCursor, c.after);
            EXPECT_EQ(context->selectedText, c.expectedSelected);
        }();
    }
}

TEST_F(EditableContextServiceTest, KeepsAtMost500WordsOnEachSide) {
    // 600 words, then the caret, then 600 words with mixed white space.
    const std::string before = wordsText(1, 600) + " ";
    const std::string after = " " + wordsText(601, 1200, " \t\n");
    const auto location = static_cast<long>(before.size());
    auto element = FakeElement::text("AXTextArea", before + after, location);
    auto context = service.extract(element);
    ASSERT_TRUE(context);
    EXPECT_EQ(*context->textBeforeCursor, wordsText(101, 600) + " ");
    EXPECT_EQ(*context->textAfterCursor, " " + wordsText(601, 1100, " \t\n") + " \t\n");

    // Exactly 500 words on a side are kept whole.
    const std::string exact = wordsText(1, 500);
    auto atStart = service.extract(FakeElement::text("AXTextArea", exact + " ", 0));
    auto atEnd = service.extract(FakeElement::text("AXTextArea", " " + exact, static_cast<long>(exact.size() + 1)));
    ASSERT_TRUE(atStart && atEnd);
    EXPECT_EQ(*atStart->textAfterCursor, exact + " ");
    EXPECT_EQ(*atEnd->textBeforeCursor, " " + exact);
}

TEST_F(EditableContextServiceTest, EditableTest) {
    auto button = FakeElement::make("AXButton");
    auto noRole = FakeElement::text("", "text", 1);
    noRole->attributes["AXEditable"] = true;
    auto editableGroup = FakeElement::text("AXGroup", "text", 1);
    editableGroup->attributes["AXEditable"] = true;
    auto insideEditable = FakeElement::text("AXStaticText", "text", 1);
    insideEditable->attributes["AXEditableAncestor"] = AccessiblePtr(FakeElement::make("AXGroup"));
    auto staticWithSelection = FakeElement::text("AXStaticText", "text", 0, 4, "text");

    EXPECT_FALSE(service.extract(button));
    EXPECT_FALSE(service.extract(noRole));
    EXPECT_FALSE(service.extract(staticWithSelection));
    EXPECT_FALSE(service.extract(nullptr));
    EXPECT_TRUE(service.extract(editableGroup));
    EXPECT_TRUE(service.extract(insideEditable));
}

TEST_F(EditableContextServiceTest, PartlyReadableFields) {
    test::LogCapture log;
    // Selection but no range: only the selected text.
    auto noRange = FakeElement::make("AXTextField");
    noRange->attributes["AXValue"] = std::string("abc");
    noRange->attributes["AXSelectedText"] = std::string("b");
    auto context = service.extract(noRange);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->selectedText, "b");
    EXPECT_FALSE(context->textBeforeCursor);
    EXPECT_FALSE(context->textAfterCursor);

    // A range of the wrong type counts as unreadable; with nothing else there is no record at all.
    auto badRange = FakeElement::make("AXTextField");
    badRange->attributes["AXValue"] = std::string("abc");
    badRange->attributes["AXSelectedTextRange"] = std::string("0,1");
    EXPECT_FALSE(service.extract(badRange));

    // No value either: nothing at all.
    EXPECT_FALSE(service.extract(FakeElement::make("AXTextArea")));

    EXPECT_TRUE(log.contains("Unable to get range attribute 'AXSelectedTextRange' from element"));
    EXPECT_TRUE(log.contains("Unable to convert AccessibleValue to CFRange"));
    EXPECT_TRUE(log.contains("Unable to get selected text from element"));
    EXPECT_TRUE(log.contains("Unable to get text value from element"));
}

TEST_F(EditableContextServiceTest, ElementDictionary) {
    auto web = FakeElement::make("AXWebArea");
    web->attributes["AXTitle"] = std::string("Inbox");
    web->attributes["AXURL"] = AccessibleUrl{"https://user:secret@mail.example.com:8080/inbox?id=4#top"};
    auto field = FakeElement::text("AXTextField", "Hi", 2);
    field->attributes["AXParent"] = AccessiblePtr(web);
    field->attributes["AXTitle"] = std::string("");
    field->attributes["AXDescription"] = std::string("Subject");
    field->attributes["AXHelp"] = std::string("");

    auto context = service.extract(field);
    ASSERT_TRUE(context);
    const ContextMetadata expected = {
        {"FocusedElementRole", "AXTextField"},
        {"FocusedElementLabel", "Subject"},
        {"FocusedElementHelp", ""},
        {"FocusedElementDescription", "Subject"},
        {"WebContext",
         {{"PageTitle", "Inbox"},
          {"PageURL", "https://mail.example.com:8080"},
          {"FocusedElementRole", "AXTextField"},
          {"FocusedElementAccessibleLabel", "Subject"}}},
    };
    EXPECT_EQ(context->additionalMetadata, expected);

    auto native = FakeElement::text("AXTextArea", "Hi", 2);
    auto nativeContext = service.extract(native);
    ASSERT_TRUE(nativeContext);
    EXPECT_EQ(nativeContext->additionalMetadata, (ContextMetadata{{"FocusedElementRole", "AXTextArea"}}));
}

}  // namespace
}  // namespace zd
