#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include "engine/context_service.h"
#include "runtime/task_queue.h"

namespace zd::test {

// The context around the cursor as the test sets it: gatherContext answers `context`, the
// application's names are its appName, its identifier is `identifier`; the focused element is
// `focused` (none unless the test sets one). Counts the reads of the context (and whether it was gathered on the main thread), of
// the application's localized name and of the focused element.
class FakeContextService final : public ContextServiceProtocol {
public:
    TextContext context;
    std::optional<std::string> identifier;
    std::atomic<int> gatherCalls{0}, nameReads{0}, focusReads{0};
    std::atomic<bool> askedOnMainThread{false};
    AccessiblePtr focused;
    // How many questions about the focus go unanswered first (a busy application).
    std::atomic<int> focusUnanswered{0};

    TextContext gatherContext() override {
        ++gatherCalls;
        askedOnMainThread = TaskQueue::isMainThread();
        return context;
    }
    std::optional<std::string> getAppLocalizedName() override {
        ++nameReads;
        return context.appName;
    }
    std::optional<std::string> getAppIdentifier() override { return identifier; }
    std::optional<std::string> getAppName() override { return context.appName; }
    std::optional<AppIcon> getAppIcon() override { return std::nullopt; }
    std::optional<ContextMetadata> getWebContext(const AccessiblePtr&) override { return std::nullopt; }
    AccessiblePtr getFocusedUIElement() override { return focusedUIElementAnswer().value_or(nullptr); }
    std::expected<AccessiblePtr, int> focusedUIElementAnswer() override {
        ++focusReads;
        if (focusUnanswered > 0) {
            --focusUnanswered;
            return std::unexpected(AccessibleError::cannotComplete);
        }
        return focused;
    }
};

}  // namespace zd::test
