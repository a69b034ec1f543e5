#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/logger_protocol.h"
#include "engine/accessibility_service.h"
#include "engine/editable_context.h"
#include "engine/web_context_service.h"

namespace zd {

class EditableContextServiceProtocol {
public:
    virtual ~EditableContextServiceProtocol() = default;
    // The text around the cursor of an editable element; absent for no element, an element that is
    // not editable, or one whose texts cannot be read at all.
    virtual std::optional<EditableContext> extract(const AccessiblePtr& element) = 0;
};

// Reads the selection and up to `maxContextWords` words on each side of the cursor of the focused
// editable element. Offsets are UTF-16 code units of the element's value; no cut ever splits a
// surrogate pair, and positions beyond the text count as its end.
class EditableContextService final : public EditableContextServiceProtocol {
public:
    // `logger` hears what could not be read of an element; none: not logged.
    EditableContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                           std::shared_ptr<WebContextServiceProtocol> webContextService,
                           std::shared_ptr<LoggerProtocol> logger = nullptr);
    explicit EditableContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                                    std::shared_ptr<LoggerProtocol> logger = nullptr);

    std::optional<EditableContext> extract(const AccessiblePtr& element) override;

    bool isEditable(const AccessiblePtr& element);
    std::optional<std::string> selectedText(const AccessiblePtr& element);
    std::optional<std::string> textBeforeCursor(const AccessiblePtr& element);
    std::optional<std::string> textAfterCursor(const AccessiblePtr& element, const std::optional<std::string>& selectedText);

    int maxContextWords() const { return maxContextWords_; }
    const std::shared_ptr<WebContextServiceProtocol>& webContextService() const { return webContextService_; }

private:
    void log(const std::string& message, LogLevel level) const;
    struct ValueAndSelection;
    std::optional<ValueAndSelection> valueAndSelection(const AccessiblePtr& element);

    std::shared_ptr<AccessibilityServiceProtocol> accessibilityService_;
    std::shared_ptr<WebContextServiceProtocol> webContextService_;
    std::shared_ptr<LoggerProtocol> logger_;
    int maxContextWords_ = 500;
};

}  // namespace zd
