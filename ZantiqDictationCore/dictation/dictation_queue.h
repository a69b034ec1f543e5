#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "dictation/dictation_ledger.h"

namespace zd {

// The recorded dictations on their way to the cursor: they are processed one at a time, in the
// order they were spoken. A dictation is processed from the moment it is taken up until done()
// (its text went to the inserter, or it left the road); the next one waiting is taken up then.
// None is ever dropped; at most one waits, as the caller starts no recording while full().
// Main thread.
class DictationQueue {
public:
    using Id = DictationLedger::Id;
    // Takes the dictation up: starts its processing, which ends with done(id).
    using Process = std::function<void()>;

    // The recording of `id` arrived: it is processed now when no other one is, else once those
    // before it are done.
    void add(Id id, Process process);
    // `id` leaves the processing (nothing when it is not the one processed); the next one
    // waiting, if any, is taken up.
    void done(Id id);

    // One dictation is processed and one waits behind it: a further recording would wait behind
    // two.
    bool full() const { return processing_ && !waiting_.empty(); }
    std::optional<Id> processing() const { return processing_; }
    std::size_t waiting() const { return waiting_.size(); }

private:
    void takeUp(Id id, const Process& process);

    std::optional<Id> processing_;
    std::deque<std::pair<Id, Process>> waiting_;
};

}  // namespace zd
