/*
 * Keeps a per-thread stack of budgets linked through outer_, with tlsInnermost at the top. The
 * constructor pushes a budget and the destructor pops it, so budgets must end in reverse order of
 * creation. Deadline queries read the innermost budget. The unresponsive set lives on the
 * outermost budget, reached by walking outer_.
 */
#include "runtime/call_budget.h"

#include <algorithm>

namespace zd {
namespace {

thread_local CallBudget* tlsInnermost = nullptr;

}  // namespace

CallBudget::CallBudget(std::chrono::milliseconds total) : deadline_(Clock::now() + total), outer_(tlsInnermost) {
    // An inner budget is clamped to the outer deadline. For example, an outer budget due in 100 ms
    // and an inner one of 500 ms both end at 100 ms.
    if (outer_) deadline_ = std::min(deadline_, outer_->deadline_);
    tlsInnermost = this;
}

CallBudget::~CallBudget() { tlsInnermost = outer_; }

std::optional<CallBudget::Clock::time_point> CallBudget::deadline() {
    if (!tlsInnermost) return std::nullopt;
    return tlsInnermost->deadline_;
}

CallBudget::Clock::time_point CallBudget::deadlineWithin(std::chrono::milliseconds limit) {
    const auto own = Clock::now() + limit;
    return tlsInnermost ? std::min(own, tlsInnermost->deadline_) : own;
}

bool CallBudget::spent() { return tlsInnermost && Clock::now() >= tlsInnermost->deadline_; }

void CallBudget::markUnresponsive(const std::string& peer) {
    CallBudget* outermost = tlsInnermost;
    if (!outermost) return;
    while (outermost->outer_) outermost = outermost->outer_;
    outermost->unresponsive_.insert(peer);
}

bool CallBudget::isUnresponsive(const std::string& peer) {
    CallBudget* outermost = tlsInnermost;
    if (!outermost) return false;
    while (outermost->outer_) outermost = outermost->outer_;
    return outermost->unresponsive_.contains(peer);
}

}  // namespace zd
