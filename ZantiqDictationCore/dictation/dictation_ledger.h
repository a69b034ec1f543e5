#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace zd {

// Gives every dictation its own id and remembers which ones were cancelled. A single flag shared
// by every dictation would be cleared by the next recording and let an earlier, cancelled
// dictation still being transcribed insert its text. Written on the main thread, read from the
// recorder's completion thread and the transcription queue.
class DictationLedger {
public:
    using Id = std::uint64_t;

    // A new dictation becomes the current one.
    Id begin();
    // Marks the current dictation cancelled; false when there is none.
    bool cancelCurrent();
    bool isCancelled(Id id) const;
    // Whether `id` is the most recent dictation: only that one moves the indicator.
    bool isLatest(Id id) const;
    // The current dictation (0 before the first).
    Id current() const;

private:
    mutable std::mutex mutex_;
    Id current_ = 0;
    std::set<Id> cancelled_;
};

}  // namespace zd
