// What the user's presses come to against the recorder's phase: a table of press sequences and
// the recorder's steps, each row with the starts, stops and waits they lead to.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "dictation/press_follower.h"
#include "support/row_name.h"

namespace zd {
namespace {

// A row's steps, parted by spaces. Presses: "press" (the hotkey), "start" and "stop" (the tray's
// items; an ignored start shows as "ignored"), "escape" (or a logout). The recorder's steps, as
// the controller reports them: "checked" (a start's checks passed), "records", "stopped", "fails"
// (the start came to nothing); a stop is begun as soon as it is answered. The dictations in hand:
// "full" (one processed, one waiting) and "free". After each press but an ignored one or Escape,
// and after "records", "stopped" and "free", the follower is asked what to do, as the controller
// asks it.
struct Row {
    const char* name;
    const char* steps;
    const char* actions;  // what decide() answered, "none" left out
    PressFollower::Phase phase;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string run(PressFollower& presses, std::string_view steps) {
    std::istringstream in{std::string(steps)};
    std::string said;
    bool full = false;
    auto say = [&](std::string_view word) { said += said.empty() ? std::string(word) : " " + std::string(word); };
    auto decide = [&] {
        switch (presses.decide(full)) {
            case PressFollower::Action::none: return;
            case PressFollower::Action::start: return say("start");
            case PressFollower::Action::stop:
                presses.stopBegins();
                return say("stop");
            case PressFollower::Action::waitForQueue: return say("wait");
        }
    };
    for (std::string step; in >> step;) {
        bool asks = true;
        if (step == "press") presses.toggle();
        else if (step == "start") {
            asks = presses.askStart();
            if (!asks) say("ignored");
        }
        else if (step == "stop") presses.askStop();
        else if (step == "records") presses.recordingBegins();
        else if (step == "stopped") presses.recordingEnded();
        else if (step == "free") full = false;
        else {
            asks = false;
            if (step == "escape") presses.withdraw();
            else if (step == "checked") presses.startBegins();
            else if (step == "fails") presses.startFailed();
            else if (step == "full") full = true;
            else ADD_FAILURE() << "unknown step " << step;
        }
        if (asks) decide();
    }
    return said;
}

class PressFollowerTest : public testing::TestWithParam<Row> {};

TEST_P(PressFollowerTest, TheRecorderFollowsTheLastPress) {
    const Row& row = GetParam();
    PressFollower presses;
    EXPECT_EQ(run(presses, row.steps), row.actions) << row.steps;
    EXPECT_EQ(presses.phase(), row.phase);
    EXPECT_EQ(presses.isBusy(), row.phase != PressFollower::Phase::idle);
}

using enum PressFollower::Phase;

const Row kRows[] = {
    {"a press starts, the next one stops", "press checked records press stopped", "start stop", idle},
    {"nothing asked, nothing done", "stop free", "", idle},
    {"the tray's start and stop", "start checked records stop stopped", "start stop", idle},
    {"a start while recording is ignored", "start checked records start press", "start ignored stop", stopping},
    {"a start while starting is no second start", "press checked start records", "start", recording},

    // While the recording starts, the presses are remembered and acted on once it runs.
    {"a press while starting stops once recording", "press checked press records", "start stop", stopping},
    {"two presses while starting undo each other", "press checked press press records", "start", recording},
    {"the tray's stop while starting stops once recording", "start checked stop records", "start stop", stopping},

    // While it stops, a press starts the next recording once the recorder is free.
    {"a press while stopping starts once stopped", "press checked records press press stopped", "start stop start",
     idle},
    {"two presses while stopping undo each other", "press checked records press press press stopped", "start stop",
     idle},

    // Two dictations in hand: the start waits, said once, and a later press can take it back.
    {"two in hand, the start waits until one is done", "full press free", "wait start", idle},
    {"the wait is said once", "full press press press free", "wait start", idle},
    {"a later press takes the waiting start back", "full press press free", "wait", idle},
    {"the tray's stop takes the waiting start back", "full press stop free", "wait", idle},
    {"after a start, a new wait is said again", "full press free checked records press stopped full press",
     "wait start stop wait", idle},
    {"a running recording stops though two are in hand", "press checked records full press", "start stop", stopping},

    // A start that came to nothing spends its press, and the ones made while it started.
    {"a refused start spends the press", "press free", "start", idle},
    {"a failed start forgets the presses made while starting", "press checked press press fails free", "start", idle},
    {"a start that fails once recording needs a new press", "press checked records fails free", "start", idle},
    {"after a failed start a press starts again", "press checked fails press", "start start", idle},

    // Escape and a logout take the last press back (a running recording is the controller's to
    // stop): what was asked while starting or stopping does not come.
    {"escape while starting stops once recording", "press checked escape records", "start stop", stopping},
    {"escape while stopping drops the next start", "press checked records press press escape stopped", "start stop",
     idle},
    {"escape while two are in hand drops the waiting start", "full press escape free", "wait", idle},
};

INSTANTIATE_TEST_SUITE_P(Rows, PressFollowerTest, testing::ValuesIn(kRows),
                         [](const auto& info) { return test::rowName(info.param.name); });

}  // namespace
}  // namespace zd
