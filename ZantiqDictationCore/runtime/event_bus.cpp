/*
 * The registry behind the bus is a mutex-guarded list of tokens. observersOf() copies the matching
 * tokens, so post delivers to them without holding the lock.
 */
#include "runtime/event_bus.h"

#include <algorithm>
#include <iterator>

namespace zd {

void EventBus::add(const Token& observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
}

void EventBus::remove(const Token& token) {
    if (!token) return;
    // The flag is set before the lock is taken, so a post that already copied this token skips it.
    token->removed_ = true;
    std::lock_guard lock(mutex_);
    std::erase(observers_, token);
}

std::vector<EventBus::Token> EventBus::observersOf(std::string_view event) {
    std::vector<Token> found;
    std::lock_guard lock(mutex_);
    std::copy_if(observers_.begin(), observers_.end(), std::back_inserter(found),
                 [event](const Token& observer) { return observer->event_ == event; });
    return found;
}

}  // namespace zd
