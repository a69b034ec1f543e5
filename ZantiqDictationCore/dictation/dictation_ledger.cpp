/*
 * Hands out increasing dictation ids under one mutex and keeps the set of ids that were cancelled.
 */
#include "dictation/dictation_ledger.h"

namespace zd {

DictationLedger::Id DictationLedger::begin() {
    std::lock_guard lock(mutex_);
    // The pre-increment makes the first id 1, which keeps 0 free to mean that no dictation has
    // begun.
    return ++current_;
}

bool DictationLedger::cancelCurrent() {
    std::lock_guard lock(mutex_);
    if (current_ == 0) return false;
    cancelled_.insert(current_);
    return true;
}

bool DictationLedger::isCancelled(Id id) const {
    std::lock_guard lock(mutex_);
    return cancelled_.contains(id);
}

bool DictationLedger::isLatest(Id id) const {
    std::lock_guard lock(mutex_);
    return id == current_;
}

DictationLedger::Id DictationLedger::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace zd
