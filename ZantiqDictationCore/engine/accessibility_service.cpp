/*
 * Reads other applications' accessibility tree through a backend, turning unreadable or mistyped
 * attributes into empty results rather than errors. A failure to find the focused element is
 * logged at most once every 30 s.
 */
#include "engine/accessibility_service.h"

#include <string>

#include "foundation/logger.h"

namespace zd {

AccessibilityService::AccessibilityService(std::shared_ptr<AccessibilityBackend> backend, std::shared_ptr<Logger> logger)
    : backend_(std::move(backend)), logger_(std::move(logger)) {}

// Null both when the backend fails and when nothing has the focus.
AccessiblePtr AccessibilityService::systemWideFocusedElement() { return systemWideFocusedElementAnswer().value_or(nullptr); }

std::expected<AccessiblePtr, int> AccessibilityService::systemWideFocusedElementAnswer() {
    // With no backend the answer is cannotComplete.
    std::expected<AccessiblePtr, int> focused = std::unexpected(AccessibleError::cannotComplete);
    if (backend_) {
        focused = backend_->focusedElement();
        if (focused && *focused) return focused;
    }
    // A null element that came without an error is logged with the success code.
    const int code = focused ? AccessibleError::success : focused.error();
    // Without permission every dictation asks again; once in 30 s is enough to diagnose it.
    if (logger_)
        logger_->logOnce("Unable to get focused UI element. Error: " + std::to_string(code), LogCategory::defaultCategory,
                         LogLevel::error, 30.0);
    // The backend's answer is returned unchanged, so a null element without an error remains
    // distinguishable from a failure.
    return focused;
}

std::optional<AccessibleValue> AccessibilityService::attributeValue(const AccessiblePtr& element, std::string_view name) {
    if (!element) return std::nullopt;
    auto value = element->propertyValue(name);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::vector<AccessiblePtr> AccessibilityService::children(const AccessiblePtr& element) {
    // A value of another type than a list of elements gives an empty list, as an unreadable one
    // does.
    auto list = attribute<std::vector<AccessiblePtr>>(element, AccessibleProperty::children);
    return list ? std::move(*list) : std::vector<AccessiblePtr>{};
}

AccessiblePtr AccessibilityService::parent(const AccessiblePtr& element) {
    auto up = attribute<AccessiblePtr>(element, AccessibleProperty::parent);
    return up ? *up : nullptr;
}

}  // namespace zd
