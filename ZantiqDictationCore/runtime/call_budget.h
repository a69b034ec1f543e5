#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace zd {

// A budget of time shared by the questions one piece of work (a dictation reading the cursor
// context, say) asks other programs on the calling thread. While a CallBudget lives, backends that
// wait for another program wait no later than its deadline, and a program that missed a deadline
// is not asked again: it is named unresponsive for the rest of the budget. Budgets nest; an inner
// one ends no later than the one around it and shares its unresponsive programs.
//
// Bound to the thread that creates it (a thread-local); create and destroy it on the same thread.
class CallBudget {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallBudget(std::chrono::milliseconds total);
    ~CallBudget();
    CallBudget(const CallBudget&) = delete;
    CallBudget& operator=(const CallBudget&) = delete;

    // The calling thread's deadline: the innermost budget's, none outside a budget.
    static std::optional<Clock::time_point> deadline();
    // The earlier of the budget's deadline and `limit` from now.
    static Clock::time_point deadlineWithin(std::chrono::milliseconds limit);
    // Whether the calling thread's budget is spent (false outside a budget).
    static bool spent();
    // Names `peer` unresponsive for the rest of the calling thread's outermost budget; nothing
    // outside a budget.
    static void markUnresponsive(const std::string& peer);
    static bool isUnresponsive(const std::string& peer);

private:
    Clock::time_point deadline_;
    CallBudget* outer_;
    std::set<std::string> unresponsive_;  // used on the outermost budget only
};

}  // namespace zd
