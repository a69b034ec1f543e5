/*
 * Builds accessibility elements for tests from a plain attribute table: make() sets the role and
 * the parent link, text() adds a value, a selected range and selected text, and propertyValue()
 * answers every lookup from that table alone.
 */
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessible.h"

namespace zd::test {

// An element whose attributes are a plain table; "AXParent" links it into a tree.
class FakeElement final : public Accessible {
public:
    std::map<std::string, AccessibleValue, std::less<>> attributes;

    std::expected<AccessibleValue, int> propertyValue(std::string_view name) const override {
        auto it = attributes.find(name);
        // Any name missing from the table, including attributes that make() or text() skipped,
        // reports attributeUnsupported.
        if (it == attributes.end()) return std::unexpected(AccessibleError::attributeUnsupported);
        return it->second;
    }

    static std::shared_ptr<FakeElement> make(std::string role, std::shared_ptr<FakeElement> parent = nullptr) {
        auto element = std::make_shared<FakeElement>();
        if (!role.empty()) element->attributes["AXRole"] = std::move(role);
        if (parent) element->attributes["AXParent"] = AccessiblePtr(parent);
        return element;
    }
    // A text element with its value and selected range (UTF-16 units).
    static std::shared_ptr<FakeElement> text(std::string role, std::string value, long location, long length = 0,
                                             std::optional<std::string> selected = std::string()) {
        auto element = make(std::move(role));
        element->attributes["AXValue"] = std::move(value);
        element->attributes["AXSelectedTextRange"] = TextRange{location, length};
        // Passing std::nullopt leaves AXSelectedText out, so lookups of it fail; the default empty
        // string stores it. For example, text("AXTextArea", "hi", 2) stores the range {2, 0}.
        if (selected) element->attributes["AXSelectedText"] = *selected;
        return element;
    }
};

}  // namespace zd::test
