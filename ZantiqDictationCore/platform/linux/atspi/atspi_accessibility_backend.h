#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/accessible.h"
#include "platform/workspace.h"

typedef struct _AtspiAccessible AtspiAccessible;

namespace zd {

class AtspiThread;

// The accessibility backend over AT-SPI 2. Finds the focused element in the application that owns
// the active window (its process named by the window manager); without a window manager, or when
// no application on the bus has that process, in the application that says it has the active
// window (the one where the focus was found last is asked first), or, where none says so, by
// searching the shown part of every application's tree. Answers the attributes the engine reads, converting AT-SPI's
// character offsets into UTF-16 code units. Password fields never give their text.
//
// Any thread: every question runs on the AtspiThread, and the caller waits for it no longer than
// `limit` (the search for the focused element, and each read of an element it gives) or its
// CallBudget, whichever ends first; an application that misses it is skipped until its late answer
// comes (see AtspiThread). A dictation's context has its budget; callers without one allow a busy
// machine's programs the second libatspi itself allows them. Focus events come on the AtspiThread.
class AtspiAccessibilityBackend final : public AccessibilityBackend {
public:
    // Asks on `thread` (required).
    AtspiAccessibilityBackend(std::shared_ptr<AtspiThread> thread, std::shared_ptr<Workspace> workspace,
                              std::chrono::milliseconds limit = std::chrono::seconds(1));
    std::expected<AccessiblePtr, int> focusedElement() override;
    // AT-SPI's focus and window activation events; the applications send them only while someone
    // listens, so the observation is best kept only while it is needed.
    std::shared_ptr<void> observeFocusChanges(std::function<void()> onChange) override;

private:
    struct Application;
    struct Applications;
    struct Candidates;
    using Deadline = std::chrono::steady_clock::time_point;

    // The applications on the bus, this process's own left out. Asks on the AtspiThread.
    std::expected<std::shared_ptr<Applications>, int> listApplications(Deadline deadline);
    // The applications whose process the window manager names as the active window's (`activePid`,
    // 0: none named), else those that say they have it; their caches cleared.
    Candidates candidatesFor(const Applications& apps, unsigned activePid, Deadline deadline);
    Candidates askWhichHasActiveWindow(const Applications& apps, Deadline deadline);
    // The focused element of `app`, searched on the AtspiThread; none when it did not answer.
    std::optional<AccessiblePtr> askFocusedElement(const Application& app, const std::shared_ptr<int>& budget,
                                                   Deadline deadline);
    // The first focused element of the active applications, then of the others where they may hold it.
    std::expected<AccessiblePtr, int> focusAmong(const Candidates& candidates, Deadline deadline);

    // The process behind an application's bus connection, asked of the bus once per connection.
    // On the AtspiThread.
    unsigned processIdOf(AtspiAccessible* app);
    void forgetProcessIdsExcept(const std::vector<std::pair<AtspiAccessible*, unsigned>>& apps);

    const std::shared_ptr<AtspiThread> thread_;
    std::shared_ptr<Workspace> workspace_;
    std::chrono::milliseconds limit_;
    std::mutex processIdsMutex_;
    std::unordered_map<std::string, unsigned> processIds_;  // by unique bus name
    std::mutex lastFocusedMutex_;
    std::string lastFocusedPeer_;  // the application where the focus was found last
};

}  // namespace zd
