/*
 * In-memory test doubles for accessibility elements, the focused-element backend, the pasteboard
 * with its primary selection, key posting, the workspace and HTML import. Each one implements its
 * platform interface over public fields that a test sets beforehand or reads afterwards. Element
 * trees are built with make and text, and each child's AXParent points to its parent.
 * FakePasteboard bumps count on every clear, write and externalCopy, so change-count checks see
 * each change. Only externalCopy marks the content as another program's. FakeKeyPoster records
 * strokes and can react to each one through onStroke.
 */
#pragma once

// In-memory stand-ins for the desktop pieces that context capture and insertion talk to.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility_element.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/pasteboard.h"
#include "platform/rich_text.h"
#include "platform/workspace.h"

namespace zd::test {

// An element whose attributes are a plain table; "AXParent" links it into a tree.
class FakeElement final : public AccessibilityElement {
public:
    // Keyed with std::less<> so copyAttributeValue can look up a string_view name without building
    // a std::string.
    std::map<std::string, AXValue, std::less<>> attributes;

    std::expected<AXValue, int> copyAttributeValue(std::string_view name) const override {
        auto it = attributes.find(name);
        // A missing attribute yields attributeUnsupported rather than an empty value, so callers
        // take their unsupported-attribute path.
        if (it == attributes.end()) return std::unexpected(AXError::attributeUnsupported);
        return it->second;
    }

    static std::shared_ptr<FakeElement> make(std::string role, std::shared_ptr<FakeElement> parent = nullptr) {
        auto element = std::make_shared<FakeElement>();
        // An empty role leaves AXRole unset altogether rather than storing an empty role.
        if (!role.empty()) element->attributes["AXRole"] = std::move(role);
        // Only the child points up. The parent gets no child list, so the tree can be walked
        // upward only.
        if (parent) element->attributes["AXParent"] = AXElement(parent);
        return element;
    }
    // A text element with its value and selected range (UTF-16 units).
    static std::shared_ptr<FakeElement> text(std::string role, std::string value, long location, long length = 0,
                                             std::optional<std::string> selected = std::string()) {
        auto element = make(std::move(role));
        element->attributes["AXValue"] = std::move(value);
        // For text("AXTextField", "Dear Anna, thanks", 9), the range {9, 0} puts the caret right
        // after "Dear Anna" with nothing selected.
        element->attributes["AXSelectedTextRange"] = AXRange{location, length};
        // Passing std::nullopt for selected leaves AXSelectedText out entirely, unlike the default
        // empty string, which stores an empty selection.
        if (selected) element->attributes["AXSelectedText"] = *selected;
        return element;
    }
};

class FakeAccessibilityBackend final : public AccessibilityBackend {
public:
    // Defaults to an empty element value, not an error. Tests assign an unexpected error to make
    // the lookup fail.
    std::expected<AXElement, int> focused = AXElement{};
    std::expected<AXElement, int> focusedElement() override { return focused; }
};

class FakePasteboard final : public Pasteboard {
public:
    PasteboardItem item;
    // Returned by changeCount and bumped by every clear, write and externalCopy, so any content
    // change moves it.
    long count = 0;
    // clears and writes count only this program's own calls; externalCopy leaves both unchanged.
    int clears = 0;
    int writes = 0;
    bool external = false;  // the content came from another program

    std::optional<std::string> string() override {
        if (auto* text = item.data(PasteboardType::string)) return *text;
        return std::nullopt;
    }
    long changeCount() override { return count; }
    void clearContents() override {
        item = {};
        // Clearing makes the content this program's again, so heldByAnotherProgram turns false.
        external = false;
        ++count;
        ++clears;
    }
    void writeItem(const PasteboardItem& newItem) override {
        item = newItem;
        external = false;
        ++count;
        ++writes;
    }
    PasteboardItem contents() override { return item; }
    // Needs both the flag and some content: an external item that is empty counts as not held.
    bool heldByAnotherProgram() override { return external && !item.empty(); }

    // The primary selection, and every text written to it in order (none: given up).
    std::optional<std::string> selection;
    // Records every setSelectionString call in order, std::nullopt included, so a test can check
    // that a selection was set and later given up.
    std::vector<std::optional<std::string>> selectionWrites;
    std::optional<std::string> selectionString() override { return selection; }
    void setSelectionString(const std::optional<std::string>& text) override {
        selection = text;
        selectionWrites.push_back(text);
    }

    // Another program puts something on the clipboard.
    void externalCopy(PasteboardItem newItem) {
        // Unlike writeItem, this sets external and leaves clears and writes alone, while count
        // still moves. Tests can thus tell another program's copy from this program's own.
        item = std::move(newItem);
        external = true;
        ++count;
    }
};

class FakeKeyPoster final : public KeyPoster {
public:
    std::vector<std::pair<uint16_t, uint64_t>> strokes;
    // Called after the stroke is recorded, so the handler already finds it in strokes. Tests use
    // it to answer a chord, for example by calling externalCopy.
    std::function<void(uint16_t, uint64_t)> onStroke;

    // Single key events are accepted but not recorded; only whole strokes reach strokes.
    bool postKeyEvent(uint16_t, bool) override { return true; }
    bool postKeyStroke(uint16_t keyCode, uint64_t flags) override {
        strokes.emplace_back(keyCode, flags);
        if (onStroke) onStroke(keyCode, flags);
        return true;
    }
};

class FakeWorkspace final : public Workspace {
public:
    // Empty means no application is in front.
    std::optional<RunningApplication> front;
    // desktop id -> (entry path, Name=, icon)
    std::map<std::string, std::string> urls;
    std::map<std::string, std::string> names;
    std::map<std::string, AppIcon> icons;

    std::optional<RunningApplication> frontmostApplication() override { return front; }
    std::optional<std::string> urlForApplication(const std::string& id) override { return lookup(urls, id); }
    std::optional<std::string> bundleName(const std::string& url) override { return lookup(names, url); }
    std::optional<AppIcon> iconForFile(const std::string& path) override {
        auto it = icons.find(path);
        if (it == icons.end()) return std::nullopt;
        return it->second;
    }

private:
    // Shared by urlForApplication and bundleName: an unknown key gives std::nullopt, never an
    // empty string.
    static std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& key) {
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
};

// Imports HTML by dropping its tags; the plain text ends with the newline an HTML import leaves.
class FakeRichText final : public RichText {
public:
    bool failImport = false;
    bool failRTF = false;
    // Each HTML string is recorded before failImport is checked, so failed imports are listed too.
    std::vector<std::string> imported;

    class Text final : public AttributedText {
    public:
        std::string plain;
        bool failRTF = false;
        std::string plainString() const override { return plain; }
        // Strips every trailing newline, so both newlines that importHTML appends are removed.
        void removeTrailingNewlines() override {
            while (!plain.empty() && plain.back() == '\n') plain.pop_back();
        }
        std::optional<std::string> rtfData() const override {
            if (failRTF) return std::nullopt;
            // Puts the plain text between an RTF header and a closing brace: plain "Hi" gives
            // {\rtf1 Hi}.
            return "{\\rtf1 " + plain + "}";
        }
    };

    std::unique_ptr<AttributedText> importHTML(const std::string& html) override {
        imported.push_back(html);
        if (failImport) return nullptr;
        auto text = std::make_unique<Text>();
        bool inTag = false;
        // Starts at the first <body> tag when there is one, else at the start, so head content is
        // left out. The tag itself is then dropped by the loop.
        std::string body = html.substr(html.find("<body>") == std::string::npos ? 0 : html.find("<body>"));
        // Each '<' opens a tag and each '>' closes it, and only characters outside tags are kept:
        // "<body><b>Hi</b></body>" gives "Hi".
        for (char c : body) {
            if (c == '<') inTag = true;
            else if (c == '>') inTag = false;
            else if (!inTag) text->plain += c;
        }
        // "<body><b>Hi</b></body>" thus yields "Hi\n\n" until removeTrailingNewlines is called.
        text->plain += "\n\n";
        // Copied onto each Text at import time, so changing failRTF later does not affect texts
        // already made.
        text->failRTF = failRTF;
        return text;
    }
};

}  // namespace zd::test
