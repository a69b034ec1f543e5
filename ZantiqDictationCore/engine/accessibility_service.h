#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/accessible.h"

namespace zd {

class Logger;

// Reads the accessibility tree of other applications. An absent element is a null AccessiblePtr.
class AccessibilityServiceProtocol {
public:
    virtual ~AccessibilityServiceProtocol() = default;

    // The element with the keyboard focus in the whole system.
    virtual AccessiblePtr systemWideFocusedElement() = 0;
    // The same, telling a desktop where nothing shows the focus (a null element) from one whose
    // focused application did not answer in time (AccessibleError::cannotComplete).
    virtual std::expected<AccessiblePtr, int> systemWideFocusedElementAnswer() { return systemWideFocusedElement(); }
    // The attribute's value, whatever its type; absent when it cannot be read.
    virtual std::optional<AccessibleValue> attributeValue(const AccessiblePtr& element, std::string_view name) = 0;
    // The element's "AXChildren"; empty when they cannot be read.
    virtual std::vector<AccessiblePtr> children(const AccessiblePtr& element) = 0;
    // The element's "AXParent", null when it cannot be read or is not an element.
    virtual AccessiblePtr parent(const AccessiblePtr& element) = 0;

    // The attribute's value when it can be read and has the type T (AccessibleValue: any type).
    template <class T>
    std::optional<T> attribute(const AccessiblePtr& element, std::string_view name) {
        auto value = attributeValue(element, name);
        if (!value) return std::nullopt;
        if constexpr (std::is_same_v<T, AccessibleValue>) {
            return value;
        } else {
            if (auto* typed = std::get_if<T>(&*value)) return std::move(*typed);
            return std::nullopt;
        }
    }
};

class AccessibilityService final : public AccessibilityServiceProtocol {
public:
    // `logger` hears, at most every 30 s, that the focused element could not be read; none: not logged.
    explicit AccessibilityService(std::shared_ptr<AccessibilityBackend> backend, std::shared_ptr<Logger> logger = nullptr);

    AccessiblePtr systemWideFocusedElement() override;
    std::expected<AccessiblePtr, int> systemWideFocusedElementAnswer() override;
    std::optional<AccessibleValue> attributeValue(const AccessiblePtr& element, std::string_view name) override;
    std::vector<AccessiblePtr> children(const AccessiblePtr& element) override;
    AccessiblePtr parent(const AccessiblePtr& element) override;

private:
    std::shared_ptr<AccessibilityBackend> backend_;
    std::shared_ptr<Logger> logger_;
};

}  // namespace zd
