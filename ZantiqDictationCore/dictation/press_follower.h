#pragma once

namespace zd {

// Follows the user's presses of the recording hotkey (and the tray's items) against the
// recorder's phase, and says what to do once the recorder allows it. Presses follow the user's
// last one: a press that comes while a recording is starting or stopping, or while two dictations
// are already in hand, is remembered rather than acted on, and a later one undoes it; once the
// recorder is free, decide() answers to record or not, as the last press asked.
//
// It only decides: the caller acts, and reports the recorder's steps back (startBegins(),
// recordingBegins(), stopBegins(), recordingEnded(), startFailed()). Main thread.
class PressFollower {
public:
    enum class Phase { idle, starting, recording, stopping };
    enum class Action {
        none,
        // Start a recording. The press is spent: whatever refuses the start, the user presses
        // again to ask once more; startBegins() once the start's checks passed.
        start,
        // Stop the recording; stopBegins() at once.
        stop,
        // The start waits until a dictation in hand is done. Said once until the next start, so
        // that the wait is logged once.
        waitForQueue,
    };

    // The hotkey and the tray's Dictate item: a recording is asked for, or no longer.
    void toggle() { wantRecording_ = !wantRecording_; }
    // A recording is asked for; false, and the press is ignored, while one is running.
    bool askStart();
    void askStop() { wantRecording_ = false; }
    // Escape or a logout: no recording is asked for any more (a running one is the caller's to
    // stop).
    void withdraw() { wantRecording_ = false; }

    // What the last press asks for now; `queueFull`: two dictations are in hand, one processed
    // and one waiting.
    Action decide(bool queueFull);

    // The start's checks passed and the recorder is being started: a press that comes now is
    // acted on once the recording runs.
    void startBegins();
    // Nothing records after all (refused, failed, or a logout came): the presses made while it
    // started are forgotten.
    void startFailed();
    void recordingBegins() { phase_ = Phase::recording; }
    void stopBegins() { phase_ = Phase::stopping; }
    // The stop's result arrived: the recorder is free.
    void recordingEnded() { phase_ = Phase::idle; }

    Phase phase() const { return phase_; }
    // Whether a recording is starting, running or stopping.
    bool isBusy() const { return phase_ != Phase::idle; }

private:
    Phase phase_ = Phase::idle;
    bool wantRecording_ = false;  // what the last press asked for
    bool toldWait_ = false;       // waitForQueue was said since the last start
};

}  // namespace zd
