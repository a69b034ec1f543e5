/*
 * Checks that ContextService gathers a TextContext from a fake accessibility backend, workspace
 * and clipboard service. The context holds the application name, the window title, the text around
 * the cursor and web metadata. The fixture wraps the web-context service passed to
 * EditableContextService and the one passed to ContextService in separate counters. Tests can thus
 * see which path looked up the page, and how often. Each test builds an element tree with
 * FakeElement and points backend->focused at its leaf. It then checks the gathered context along
 * with the web, clipboard and backend search counters.
 */
#include "engine/context_service.h"

#include <gtest/gtest.h>

#include "support/fake_accessibility_backend.h"
#include "support/fake_clipboard_context_service.h"
#include "support/fake_element.h"
#include "support/fake_workspace.h"
#include "support/log_capture.h"

namespace zd {
namespace {

using test::FakeAccessibilityBackend;
using test::FakeElement;
using test::FakeWorkspace;

// Forwards extract unchanged and counts the calls, so a test can check whether, and how often,
// this path asked for the page.
class CountingWebContext final : public WebContextServiceProtocol {
public:
    explicit CountingWebContext(std::shared_ptr<WebContextServiceProtocol> inner) : inner_(std::move(inner)) {}
    std::optional<ContextMetadata> extract(const AccessiblePtr& element) override {
        ++calls;
        return inner_->extract(element);
    }
    int calls = 0;

private:
    std::shared_ptr<WebContextServiceProtocol> inner_;
};

class ContextServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The localized name differs from the desktop entry's Name=, so a test can tell which one
        // a result came from.
        workspace->front = RunningApplication{.pid = 42,
                                              .localizedName = "Mail (de)",
                                              .bundleIdentifier = "org.example.Mail",
                                              .desktopEntryFile = "/usr/share/applications/org.example.Mail.desktop"};
        // Each map is keyed by what the previous lookup returns: the identifier gives the entry
        // path, and that path keys both the name and the icon.
        workspace->urls["org.example.Mail"] = "/usr/share/applications/org.example.Mail.desktop";
        workspace->names["/usr/share/applications/org.example.Mail.desktop"] = "Mail";
        workspace->icons["/usr/share/applications/org.example.Mail.desktop"] = AppIcon{"mail-client"};
    }

    std::shared_ptr<FakeAccessibilityBackend> backend = std::make_shared<FakeAccessibilityBackend>();
    std::shared_ptr<AccessibilityService> accessibility = std::make_shared<AccessibilityService>(backend, Logger::shared());
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    // Both wrappers share one AccessibilityService. editableWeb goes to EditableContextService and
    // web to ContextService directly, so their counts show which one looked up the page.
    std::shared_ptr<CountingWebContext> web =
        std::make_shared<CountingWebContext>(std::make_shared<WebContextService>(accessibility));
    std::shared_ptr<CountingWebContext> editableWeb =
        std::make_shared<CountingWebContext>(std::make_shared<WebContextService>(accessibility));
    std::shared_ptr<test::FakeClipboardContextService> clipboard = std::make_shared<test::FakeClipboardContextService>();
    // Declared after the fakes it takes, because members are initialized in declaration order.
    // Placed above them, it would receive null pointers.
    ContextService service{std::make_shared<EditableContextService>(accessibility, editableWeb, Logger::shared()),
                           std::make_shared<AppInfoService>(accessibility, workspace), web, accessibility, clipboard};

    std::shared_ptr<FakeElement> window(const std::string& title) {
        auto w = FakeElement::make("AXWindow");
        w->attributes["AXTitle"] = title;
        return w;
    }
};

TEST_F(ContextServiceTest, NativeTextField) {
    // Caret at UTF-16 offset 9 with an empty selection: "Dear Anna" falls before it and ", thanks"
    // after it.
    auto field = FakeElement::text("AXTextField", "Dear Anna, thanks", 9, 0, "");
    // A group sits between the field and the window, so finding the title means walking up more
    // than one parent.
    field->attributes["AXParent"] = AccessiblePtr(FakeElement::make("AXGroup", window("Draft")));
    backend->focused = AccessiblePtr(field);

    TextContext context = service.gatherContext();
    EXPECT_EQ(context.appName, "Mail");
    EXPECT_EQ(context.documentTitle, "Draft");
    EXPECT_EQ(context.selectedText, "");
    EXPECT_EQ(context.textBeforeCursor, "Dear Anna");
    EXPECT_EQ(context.textAfterCursor, ", thanks");
    EXPECT_EQ(context.visibleText, std::nullopt);
    // A native field adds only its role to the metadata.
    EXPECT_EQ(context.additionalMetadata, (ContextMetadata{{"FocusedElementRole", "AXTextField"}}));
    EXPECT_EQ(web->calls, 1);  // asked, found no page
    EXPECT_EQ(clipboard->calls, 0);
}

TEST_F(ContextServiceTest, WebPages) {
    auto page = FakeElement::make("AXWebArea", window("Browser"));
    page->attributes["AXURL"] = AccessibleUrl{"https://forum.example.net/t/42?page=2"};
    // Caret at 5, the end of "reply", with nothing selected.
    auto field = FakeElement::text("AXTextArea", "reply", 5);
    field->attributes["AXParent"] = AccessiblePtr(page);
    backend->focused = AccessiblePtr(field);

    TextContext context = service.gatherContext();
    // Only the scheme and host survive from the page URL; the path /t/42 and the query ?page=2 are
    // dropped.
    EXPECT_EQ(context.additionalMetadata["WebContext"]["PageURL"], "https://forum.example.net");
    EXPECT_EQ(editableWeb->calls, 1);
    EXPECT_EQ(web->calls, 0);  // the editable context already brought it

    // A link is not editable: no cursor text, but the page is still described.
    auto link = FakeElement::make("AXLink", page);
    link->attributes["AXDescription"] = std::string("Next page");
    backend->focused = AccessiblePtr(link);
    context = service.gatherContext();
    EXPECT_FALSE(context.selectedText);
    EXPECT_FALSE(context.textBeforeCursor);
    // The link's description is reported as FocusedElementAccessibleLabel, nested under WebContext
    // beside the page URL. No top-level role appears, unlike with the native field.
    EXPECT_EQ(context.additionalMetadata,
              (ContextMetadata{{"WebContext",
                                {{"PageURL", "https://forum.example.net"},
                                 {"FocusedElementRole", "AXLink"},
                                 {"FocusedElementAccessibleLabel", "Next page"}}}}));
    EXPECT_EQ(clipboard->calls, 0);
}

TEST_F(ContextServiceTest, NoFocusedElementFallsBackToTheClipboard) {
    test::LogCapture log;
    // The focused-element lookup fails, so the service has no element and falls back to the
    // clipboard.
    backend->focused = std::unexpected(AccessibleError::apiDisabled);
    // Whatever the clipboard service reports as the selection becomes selectedText.
    clipboard->selection = "copied words";

    TextContext context = service.gatherContext();
    EXPECT_EQ(context.selectedText, "copied words");
    EXPECT_FALSE(context.textBeforeCursor);
    EXPECT_FALSE(context.textAfterCursor);
    // The app name comes from the workspace and needs no focused element. The title needs one, so
    // it is absent.
    EXPECT_EQ(context.appName, "Mail");
    EXPECT_FALSE(context.documentTitle);
    EXPECT_EQ(clipboard->calls, 1);
    EXPECT_EQ(web->calls, 0);
    // The same failure is logged once however often it is met within 30 s.
    EXPECT_EQ(log.count("Unable to get focused UI element. Error: -25211"), 1u);
}

TEST_F(ContextServiceTest, ApplicationDetails) {
    // These getters use only the workspace's front application.
    EXPECT_EQ(service.getAppIdentifier(), "org.example.Mail");
    EXPECT_EQ(service.getAppLocalizedName(), "Mail (de)");
    EXPECT_EQ(service.getAppName(), "Mail");
    EXPECT_EQ(service.getAppIcon(), AppIcon{"mail-client"});
    // None of them needs the focused element, so none searches for it.
    EXPECT_EQ(backend->searches, 0);

    // No desktop entry name: the context falls back to the localized name, getAppName() does not.
    workspace->names.clear();
    EXPECT_EQ(service.getAppName(), std::nullopt);
    EXPECT_EQ(service.gatherContext().appName, "Mail (de)");

    // An application with no name and no identifier at all.
    workspace->front = RunningApplication{.pid = 9};
    // With neither a name nor an identifier, the lookup chain has nothing to start from, so no
    // name is found.
    EXPECT_EQ(service.gatherContext().appName, std::nullopt);
    EXPECT_EQ(service.getAppIdentifier(), std::nullopt);

    // Nothing in front: the window title still comes from the focused element.
    workspace->front.reset();
    backend->focused = AccessiblePtr(FakeElement::make("AXButton", window("Settings")));
    // Built directly so the result can be compared as a whole AppInfo: every field but the title
    // stays empty.
    AppInfo info = AppInfoService(accessibility, workspace).currentAppInfo();
    EXPECT_EQ(info, (AppInfo{.documentTitle = "Settings"}));
}

TEST_F(ContextServiceTest, WindowTitleIsTheNearestWindow) {
    auto sheet = window("Save changes?");
    // The sheet's own parent is another window, so the expected title shows that the walk stops at
    // the first window it meets.
    sheet->attributes["AXParent"] = AccessiblePtr(window("Report.odt"));
    backend->focused = AccessiblePtr(FakeElement::make("AXTextField", sheet));
    EXPECT_EQ(service.gatherContext().documentTitle, "Save changes?");
    // One search for the focused element serves the text and the title.
    EXPECT_EQ(backend->searches, 1);

    // An empty title, and a chain without any window, give none.
    backend->focused = AccessiblePtr(FakeElement::make("AXTextField", window("")));
    // An empty AXTitle counts as no title rather than an empty one.
    EXPECT_EQ(service.gatherContext().documentTitle, std::nullopt);
    // This chain ends at a parentless group, with no window on the way.
    backend->focused = AccessiblePtr(FakeElement::make("AXTextField", FakeElement::make("AXGroup")));
    EXPECT_EQ(service.gatherContext().documentTitle, std::nullopt);
}

}  // namespace
}  // namespace zd
