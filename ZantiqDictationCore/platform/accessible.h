#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zd {

// Result codes of accessibility reads. The numbers follow the accessibility interface's
// conventional codes so that log lines stay comparable across platforms.
namespace AccessibleError {
inline constexpr int success = 0;
inline constexpr int failure = -25200;
inline constexpr int illegalArgument = -25201;
inline constexpr int invalidUIElement = -25202;
inline constexpr int cannotComplete = -25204;
inline constexpr int attributeUnsupported = -25205;
inline constexpr int apiDisabled = -25211;
inline constexpr int noValue = -25212;
}  // namespace AccessibleError

// A range inside an element's text: location and length in UTF-16 code units.
struct TextRange {
    long location = 0;
    long length = 0;
    bool operator==(const TextRange&) const = default;
};

// An attribute value that is a URL (as opposed to a text that may hold one).
struct AccessibleUrl {
    std::string absoluteString;
    bool operator==(const AccessibleUrl&) const = default;
};

// A rectangle on the screen, in the desktop's pixels.
struct AccessibleRect {
    long x = 0;
    long y = 0;
    long width = 0;
    long height = 0;
    bool operator==(const AccessibleRect&) const = default;
};

class Accessible;
// A reference to one element of another application's accessibility tree.
using AccessiblePtr = std::shared_ptr<const Accessible>;

// The value of an attribute. A range value is a TextRange.
using AccessibleValue = std::variant<std::string, bool, long, TextRange, AccessibleUrl, AccessiblePtr, std::vector<AccessiblePtr>, AccessibleRect>;

// Attribute names, as the engine asks for them.
namespace AccessibleProperty {
inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view parent = "AXParent";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view window = "AXWindow";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view description = "AXDescription";
inline constexpr std::string_view help = "AXHelp";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view selectedText = "AXSelectedText";
inline constexpr std::string_view selectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view editable = "AXEditable";
inline constexpr std::string_view editableAncestor = "AXEditableAncestor";
inline constexpr std::string_view url = "AXURL";
// The caret's rectangle on the screen (an AccessibleRect); none where the desktop gives no screen
// positions (Wayland) or the element has no caret.
inline constexpr std::string_view caretFrame = "AXCaretFrame";
// The process of the application the element belongs to (a long); none where the tree does not
// tell it. Answered without a question to the application.
inline constexpr std::string_view pid = "pid";
}  // namespace AccessibleProperty

class Accessible {
public:
    virtual ~Accessible() = default;
    // Reads one attribute; an AccessibleError code when it cannot be read or the element has no such value
    // (cannotComplete when its application did not answer in time). Any thread.
    virtual std::expected<AccessibleValue, int> propertyValue(std::string_view name) const = 0;
};

// The desktop's accessibility interface as a whole.
class AccessibilityBackend {
public:
    virtual ~AccessibilityBackend() = default;
    // The element holding the keyboard focus anywhere on the desktop. A null element with a value
    // means the read worked but nothing has the focus; an error is an AccessibleError code
    // (cannotComplete where the application with the active window did not answer in time). Any
    // thread; waits for other programs, with a deadline.
    virtual std::expected<AccessiblePtr, int> focusedElement() = 0;

    // Calls `onChange` whenever the keyboard focus moves to another element or a window is
    // activated or deactivated anywhere on the desktop, for as long as the returned token is kept.
    // The calls come on the backend's own thread (AT-SPI's, not the main thread): hand the work
    // on. Null when the desktop gives no such events.
    virtual std::shared_ptr<void> observeFocusChanges(std::function<void()> onChange) {
        (void)onChange;
        return nullptr;
    }
};

}  // namespace zd
