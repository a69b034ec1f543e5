/*
 * Answers questions about what the user is working in by passing them to five services. The
 * convenience constructors build one accessibility service and share it with the editable-text,
 * app-info and web services they make over it, and add a clipboard service. gatherContext asks for
 * the system-wide focused element once and takes from it the text around the cursor, the front
 * application and the web context. With no focused element it takes the selection from the
 * clipboard service instead. The app getters read the front application without any element.
 */
#include "engine/context_service.h"

#include "foundation/logger.h"

namespace zd {

ContextService::ContextService(std::shared_ptr<EditableContextServiceProtocol> editableContextService,
                               std::shared_ptr<AppInfoServiceProtocol> appInfoService,
                               std::shared_ptr<WebContextServiceProtocol> webContextService,
                               std::shared_ptr<AccessibilityServiceProtocol> accessibilityService,
                               std::shared_ptr<ClipboardContextServiceProtocol> clipboardContextService)
    : editableContextService_(std::move(editableContextService)),
      appInfoService_(std::move(appInfoService)),
      webContextService_(std::move(webContextService)),
      accessibilityService_(std::move(accessibilityService)),
      clipboardContextService_(std::move(clipboardContextService)) {}

ContextService::ContextService(std::shared_ptr<AccessibilityBackend> accessibility, std::shared_ptr<Clipboard> clipboard,
                               std::shared_ptr<KeyPoster> keyPoster, std::shared_ptr<Workspace> workspace,
                               std::shared_ptr<Logger> logger)
    : ContextService(std::make_shared<AccessibilityService>(std::move(accessibility), logger), std::move(clipboard),
                     std::move(keyPoster), std::move(workspace), logger) {}

// The editable service built here is given only the accessibility service, so it makes a web
// context service of its own. Its extract therefore already adds "WebContext" to the metadata,
// which gatherContext checks before asking the web service again.
ContextService::ContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibility,
                               std::shared_ptr<Clipboard> clipboard, std::shared_ptr<KeyPoster> keyPoster,
                               std::shared_ptr<Workspace> workspace, const std::shared_ptr<Logger>& logger)
    : ContextService(std::make_shared<EditableContextService>(accessibility, logger),
                     std::make_shared<AppInfoService>(accessibility, workspace),
                     std::make_shared<WebContextService>(accessibility), accessibility,
                     // Copies: the arguments' order of evaluation is unspecified, and the app info
                     // service takes the workspace too.
                     std::make_shared<ClipboardContextService>(clipboard, keyPoster, workspace, logger)) {}

// Each part of the context is optional: a null focus, an element that is not editable or an
// unreadable one leaves the text fields as they start, while the app fields are still filled.
TextContext ContextService::gatherContext() {
    TextContext context;
    AccessiblePtr focused = accessibilityService_->systemWideFocusedElement();
    if (focused) {
        if (auto editable = editableContextService_->extract(focused)) {
            context.selectedText = editable->selectedText;
            context.textBeforeCursor = editable->textBeforeCursor;
            context.textAfterCursor = editable->textAfterCursor;
            for (auto it = editable->additionalMetadata.begin(); it != editable->additionalMetadata.end(); ++it) {
                // Copies the editable element's metadata key by key, and a key the context already
                // holds keeps its value.
                if (!context.additionalMetadata.contains(it.key())) context.additionalMetadata[it.key()] = it.value();
            }
        }
    } else if (clipboardContextService_) {
        // Only reached when no element has the focus; the clipboard answer fills the selection
        // alone, never the text before or after the cursor.
        if (auto copied = clipboardContextService_->selectedTextViaCopy()) context.selectedText = copied;
    }

    // Called with the focused element even when it is null, so the window title can come from it
    // when there is one.
    AppInfo info = appInfoService_->currentAppInfo(focused);
    // Prefers the display name and falls back to the localized name when the display name is
    // absent.
    context.appName = info.displayName ? info.displayName : info.localizedName;
    context.documentTitle = info.documentTitle;

    // Skipped when the editable extraction already gave a web context, so the web service is asked
    // at most once per gather for a focused element.
    if (focused && !context.additionalMetadata.contains("WebContext")) {
        if (auto web = webContextService_->extract(focused)) context.additionalMetadata["WebContext"] = *web;
    }
    return context;
}

// The application's fields without its window title: that is read from the focused element, which
// takes a search of the desktop to find, for a field these answers do not use.
AppInfo ContextService::frontApplication() { return appInfoService_->currentAppInfo(AccessiblePtr()); }

// Each getter makes its own front-application query, so reading all four asks the app info service
// four times.
std::optional<std::string> ContextService::getAppLocalizedName() { return frontApplication().localizedName; }
std::optional<std::string> ContextService::getAppIdentifier() { return frontApplication().bundleIdentifier; }
std::optional<std::string> ContextService::getAppName() { return frontApplication().displayName; }
std::optional<AppIcon> ContextService::getAppIcon() { return frontApplication().icon; }

std::optional<ContextMetadata> ContextService::getWebContext(const AccessiblePtr& element) {
    return webContextService_->extract(element);
}

AccessiblePtr ContextService::getFocusedUIElement() { return accessibilityService_->systemWideFocusedElement(); }

// Passes the accessibility service's answer through, error code included, rather than the base
// class's default that wraps getFocusedUIElement.
std::expected<AccessiblePtr, int> ContextService::focusedUIElementAnswer() {
    return accessibilityService_->systemWideFocusedElementAnswer();
}

}  // namespace zd
