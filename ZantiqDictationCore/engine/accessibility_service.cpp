#include "engine/accessibility_service.h"

#include <string>

#include "foundation/logger.h"

namespace zd {

AccessibilityService::AccessibilityService(std::shared_ptr<AccessibilityBackend> backend, std::shared_ptr<Logger> logger)
    : backend_(std::move(backend)), logger_(std::move(logger)) {}

AXElement AccessibilityService::systemWideFocusedElement() {
    int code = AXError::cannotComplete;
    if (backend_) {
        auto focused = backend_->focusedElement();
        if (focused && *focused) return *focused;
        code = focused ? AXError::success : focused.error();
    }
    // Without permission every dictation asks again; once in 30 s is enough to diagnose it.
    if (logger_)
        logger_->logOnce("Unable to get focused UI element. Error: " + std::to_string(code), LogCategory::defaultCategory,
                         LogLevel::error, 30.0);
    return nullptr;
}

std::optional<AXValue> AccessibilityService::attributeValue(const AXElement& element, std::string_view name) {
    if (!element) return std::nullopt;
    auto value = element->copyAttributeValue(name);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::vector<AXElement> AccessibilityService::children(const AXElement& element) {
    auto list = attribute<std::vector<AXElement>>(element, AXAttribute::children);
    return list ? std::move(*list) : std::vector<AXElement>{};
}

AXElement AccessibilityService::parent(const AXElement& element) {
    auto up = attribute<AXElement>(element, AXAttribute::parent);
    return up ? *up : nullptr;
}

}  // namespace zd
