#include "dictation/press_follower.h"

namespace zd {

bool PressFollower::askStart() {
    if (phase_ == Phase::recording) return false;
    wantRecording_ = true;
    return true;
}

PressFollower::Action PressFollower::decide(bool queueFull) {
    switch (phase_) {
        case Phase::idle:
            if (!wantRecording_) return Action::none;
            // Two dictations in hand: the start waits until one of them is done, unless a later
            // press takes it back.
            if (queueFull) {
                if (toldWait_) return Action::none;
                toldWait_ = true;
                return Action::waitForQueue;
            }
            // Whatever refuses the start, the press is spent.
            wantRecording_ = false;
            toldWait_ = false;
            return Action::start;
        case Phase::recording:
            return wantRecording_ ? Action::none : Action::stop;
        case Phase::starting:
        case Phase::stopping:
            return Action::none;  // the last press is acted on when the recorder is done
    }
    return Action::none;
}

void PressFollower::startBegins() {
    // The press that started it stands until a later one takes it back.
    wantRecording_ = true;
    phase_ = Phase::starting;
}

void PressFollower::startFailed() {
    phase_ = Phase::idle;
    wantRecording_ = false;
}

}  // namespace zd
