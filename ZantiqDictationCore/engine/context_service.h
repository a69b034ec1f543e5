#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "engine/accessibility_service.h"
#include "engine/app_info_service.h"
#include "engine/clipboard_context_service.h"
#include "engine/editable_context_service.h"
#include "engine/text_context.h"
#include "engine/web_context_service.h"

namespace zd {

// The one entry point for what the user is working in. Any thread; the answers wait for other
// programs (the accessibility tree of the front application), each question with a deadline of its
// own or the calling thread's CallBudget, so the main thread is not the place to call them from.
class ContextServiceProtocol {
public:
    virtual ~ContextServiceProtocol() = default;
    virtual TextContext gatherContext() = 0;
    virtual std::optional<std::string> getAppLocalizedName() = 0;
    virtual std::optional<std::string> getAppIdentifier() = 0;
    virtual std::optional<std::string> getAppName() = 0;
    virtual std::optional<AppIcon> getAppIcon() = 0;
    virtual std::optional<ContextMetadata> getWebContext(const AccessiblePtr& element) = 0;
    virtual AccessiblePtr getFocusedUIElement() = 0;
    // The same, or AccessibleError::cannotComplete where the focused application did not answer in
    // time (a null element: nothing shows the focus, as in a program without accessibility).
    virtual std::expected<AccessiblePtr, int> focusedUIElementAnswer() { return getFocusedUIElement(); }
};

class ContextService final : public ContextServiceProtocol {
public:
    ContextService(std::shared_ptr<EditableContextServiceProtocol> editableContextService,
                   std::shared_ptr<AppInfoServiceProtocol> appInfoService,
                   std::shared_ptr<WebContextServiceProtocol> webContextService,
                   std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                   std::shared_ptr<ClipboardContextServiceProtocol> clipboardContextService);
    // The desktop's services over its backends: one accessibility service shared by all the others.
    ContextService(std::shared_ptr<AccessibilityBackend> accessibility, std::shared_ptr<Clipboard> clipboard,
                   std::shared_ptr<KeyPoster> keyPoster, std::shared_ptr<Workspace> workspace,
                   std::shared_ptr<Logger> logger);

    TextContext gatherContext() override;
    std::optional<std::string> getAppLocalizedName() override;
    std::optional<std::string> getAppIdentifier() override;
    std::optional<std::string> getAppName() override;
    std::optional<AppIcon> getAppIcon() override;
    std::optional<ContextMetadata> getWebContext(const AccessiblePtr& element) override;
    AccessiblePtr getFocusedUIElement() override;
    std::expected<AccessiblePtr, int> focusedUIElementAnswer() override;

private:
    ContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibility, std::shared_ptr<Clipboard> clipboard,
                   std::shared_ptr<KeyPoster> keyPoster, std::shared_ptr<Workspace> workspace,
                   const std::shared_ptr<Logger>& logger);
    AppInfo frontApplication();

    std::shared_ptr<EditableContextServiceProtocol> editableContextService_;
    std::shared_ptr<AppInfoServiceProtocol> appInfoService_;
    std::shared_ptr<WebContextServiceProtocol> webContextService_;
    std::shared_ptr<AccessibilityServiceProtocol> accessibilityService_;
    std::shared_ptr<ClipboardContextServiceProtocol> clipboardContextService_;
};

}  // namespace zd
