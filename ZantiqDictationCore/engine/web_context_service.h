#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/accessibility_service.h"
#include "engine/editable_context.h"

namespace zd {

class WebContextServiceProtocol {
public:
    virtual ~WebContextServiceProtocol() = default;
    // The web page that holds the element ("PageTitle", "PageURL") and the element's role and label;
    // absent when the element is in no web page or nothing can be read.
    virtual std::optional<ContextMetadata> extract(const AccessiblePtr& element) = 0;
};

class WebContextService final : public WebContextServiceProtocol {
public:
    explicit WebContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService);

    std::optional<ContextMetadata> extract(const AccessiblePtr& element) override;

    // The origin (scheme://host[:port]) of a URL or URL text; never a path, query, fragment or user
    // credentials. Absent when the value is no URL or names no host.
    static std::optional<std::string> pageOrigin(const AccessibleValue& value);
    // The element's label: its title when not empty, else its description when not empty.
    static std::optional<std::string> label(AccessibilityServiceProtocol& service, const AccessiblePtr& element);

private:
    std::shared_ptr<AccessibilityServiceProtocol> accessibilityService_;
};

}  // namespace zd
