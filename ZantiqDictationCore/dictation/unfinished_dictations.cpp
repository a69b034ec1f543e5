/*
 * Keeps, under one mutex, a map from dictation id to its recording path, its text and a shared
 * stop flag, plus a count of running transcriptions. A dictation enters with add, gets its text
 * through noteText (written beside the audio by kept_), and leaves through take. At the end,
 * stopAllAndWait raises every flag and waits for the count to reach zero, and keepAll then hands
 * each remaining audio and text to kept_.
 */
#include "dictation/unfinished_dictations.h"

namespace zd {

void UnfinishedDictations::add(Id id, std::filesystem::path audio) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier entry for the same id; the aggregate initialisation gives it a new stop
    // flag, so a flag handed out for the old entry no longer reaches this one.
    entries_[id] = Entry{std::move(audio), {}};
}

std::optional<UnfinishedDictations::Entry> UnfinishedDictations::take(Id id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    // Moved out before the erase, so the caller receives the audio, the text and the very flag its
    // transcription holds.
    Entry entry = std::move(it->second);
    entries_.erase(it);
    return entry;
}

void UnfinishedDictations::releaseAudio(Id id) {
    std::lock_guard lock(mutex_);
    // The entry stays, for take, stop and stopFlag, but noteText and keepAll skip it from now on.
    if (auto it = entries_.find(id); it != entries_.end()) it->second.audio.clear();
}

void UnfinishedDictations::noteText(Id id, const std::string& text) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.text = text;
    // With no audio held there is no file to write the transcript beside; the write happens under
    // the lock.
    if (!it->second.audio.empty()) {
        if (auto written = kept_.writeTranscript(it->second.audio, text); !written)
            logger_.log("Could not write the transcript beside the recording: " + written.error(), LogLevel::error);
    }
}

void UnfinishedDictations::stop(Id id) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) it->second.stop->store(true);
}

std::shared_ptr<std::atomic<bool>> UnfinishedDictations::stopFlag(Id id) {
    std::lock_guard lock(mutex_);
    // Shared, so the transcription still holds a live flag after take has erased the entry.
    if (auto it = entries_.find(id); it != entries_.end()) return it->second.stop;
    return nullptr;
}

void UnfinishedDictations::transcriptionBegins() {
    std::lock_guard lock(mutex_);
    ++transcribing_;
}

void UnfinishedDictations::transcriptionEnded() {
    {
        std::lock_guard lock(mutex_);
        --transcribing_;
    }
    // Notified outside the lock; the waiter rechecks the count under the lock.
    transcriptionEnded_.notify_all();
}

bool UnfinishedDictations::stopAllAndWait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Flags are raised first, so running transcriptions begin to stop before the wait starts.
    for (auto& [id, entry] : entries_) entry.stop->store(true);
    // Gives the predicate's value at the end: with two transcriptions running and only one ending
    // before the deadline, this returns false.
    return transcriptionEnded_.wait_until(lock, deadline, [this] { return transcribing_ == 0; });
}

std::vector<std::filesystem::path> UnfinishedDictations::keepAll(const std::function<bool(Id)>& dropped) {
    std::vector<std::filesystem::path> kept;
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
        // The callback runs under this object's lock; entries whose audio was released or kept
        // earlier are skipped.
        if (dropped(id) || entry.audio.empty()) continue;
        auto moved = kept_.keep(entry.audio, entry.text);
        if (!moved) {
            logger_.log("Could not keep an unfinished dictation: " + moved.error(), LogLevel::error);
            continue;
        }
        logger_.log("Unfinished dictation kept at: " + moved->string(), LogLevel::info);
        // Cleared so that a later keepAll or noteText does not touch the moved file.
        entry.audio.clear();
        kept.push_back(*moved);
    }
    // Called even when nothing was kept.
    kept_.noteInterrupted(kept);
    return kept;
}

}  // namespace zd
