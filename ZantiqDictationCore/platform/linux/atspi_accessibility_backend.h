#pragma once

#include "platform/accessibility_element.h"

namespace zd {

// The accessibility backend over AT-SPI 2. Finds the focused element by searching the shown part of
// the applications' trees (active windows first) and answers the attributes the engine reads,
// converting AT-SPI's character offsets into UTF-16 code units. Password fields never give their text.
class AtspiAccessibilityBackend final : public AccessibilityBackend {
public:
    AtspiAccessibilityBackend();
    std::expected<AXElement, int> focusedElement() override;

private:
    bool initialized_ = false;
};

}  // namespace zd
