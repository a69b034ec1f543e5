// The key state of the X11 observer: recorded core events in, stored-vocabulary key events out.
#include "platform/linux/x11/key_translator.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/key_map.h"
#include "support/row_name.h"

namespace zd {
namespace {

using Input = KeyTranslator::Input;

// XF86XK_Fn: XF86keysym.h spells it through a macro it undefines again.
constexpr uint32_t kKeysymFn = 0x10081000 + 0x1D0;

constexpr uint64_t kShift = KeyMap::shiftFlag, kCtrl = KeyMap::controlFlag, kAlt = KeyMap::optionFlag,
                   kFn = KeyMap::fnFlag;
constexpr int kDown = KeyEvent::keyDown, kUp = KeyEvent::keyUp, kFlags = KeyEvent::flagsChanged;
constexpr uint16_t kSpace = 49, kAltL = 58, kShiftL = 56, kShiftR = 60, kCtrlL = 59, kCtrlR = 62, kC = 8, kA = 0,
                   kFnKey = 63;

// One recorded event, or (flush) the end of what the server had sent.
struct Step {
    Input input;
    uint32_t keysym;
    uint32_t time;
    uint64_t held;  // the modifiers the server reports held before the event
    bool flush = false;
};
Step press(uint32_t keysym, uint32_t time, uint64_t held = 0) { return {Input::keyPress, keysym, time, held}; }
Step release(uint32_t keysym, uint32_t time, uint64_t held = 0) { return {Input::keyRelease, keysym, time, held}; }
Step click(uint32_t time, uint64_t held = 0) { return {Input::buttonPress, 0, time, held}; }
const Step flush{Input::keyPress, 0, 0, 0, true};

struct Out {
    int type;
    uint16_t keyCode;
    uint64_t flags;
    bool autorepeat = false;
    bool operator==(const Out&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << "{" << (o.type == kDown ? "down" : o.type == kUp ? "up" : "flags") << " " << o.keyCode << " 0x"
              << std::hex << o.flags << std::dec << (o.autorepeat ? " repeat}" : "}");
}

struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Out> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    // Modifier chords
    {"Alt+Space",
     {press(XK_Alt_L, 1), press(XK_space, 2, kAlt), release(XK_space, 3, kAlt), release(XK_Alt_L, 4, kAlt), flush},
     {{kFlags, kAltL, kAlt}, {kDown, kSpace, kAlt}, {kUp, kSpace, kAlt}, {kFlags, kAltL, 0}}},
    {"both Shift keys: the flag stays while either is held",
     {press(XK_Shift_L, 1), press(XK_Shift_R, 2, kShift), release(XK_Shift_L, 3, kShift),
      release(XK_Shift_R, 4, kShift), flush},
     {{kFlags, kShiftL, kShift}, {kFlags, kShiftR, kShift}, {kFlags, kShiftL, kShift}, {kFlags, kShiftR, 0}}},
    {"a shifted letter is the same key",
     {press(XK_Shift_L, 1), press(XK_A, 2, kShift), release(XK_A, 3, kShift), flush},
     {{kFlags, kShiftL, kShift}, {kDown, kA, kShift}, {kUp, kA, kShift}}},

    // Autorepeat: the server repeats a held key as a release and a press with one timestamp.
    {"held Space repeats",
     {press(XK_space, 1), release(XK_space, 600), press(XK_space, 600), release(XK_space, 640),
      press(XK_space, 640), release(XK_space, 700), flush},
     {{kDown, kSpace, 0}, {kDown, kSpace, 0, true}, {kDown, kSpace, 0, true}, {kUp, kSpace, 0}}},
    {"a release waits for what follows it",
     {press(XK_space, 1), release(XK_space, 600), press(XK_space, 600), release(XK_space, 640)},
     {{kDown, kSpace, 0}, {kDown, kSpace, 0, true}}},
    {"held Space repeats with presses alone",
     {press(XK_space, 1), press(XK_space, 660), press(XK_space, 700), release(XK_space, 720), flush},
     {{kDown, kSpace, 0}, {kDown, kSpace, 0, true}, {kDown, kSpace, 0, true}, {kUp, kSpace, 0}}},
    {"released and pressed again later: a new press",
     {press(XK_space, 1), release(XK_space, 50), press(XK_space, 90), flush},
     {{kDown, kSpace, 0}, {kUp, kSpace, 0}, {kDown, kSpace, 0}}},
    {"released, then the read ends: the release is real",
     {press(XK_space, 1), release(XK_space, 50), flush, press(XK_space, 50)},
     {{kDown, kSpace, 0}, {kUp, kSpace, 0}, {kDown, kSpace, 0}}},

    // The right Ctrl key on its own is the fn key.
    {"right Ctrl tapped",
     {press(XK_Control_R, 1), release(XK_Control_R, 90, kCtrl), flush},
     {{kFlags, kCtrlR, kCtrl}, {kFlags, kCtrlR, 0}, {kFlags, kFnKey, kFn}, {kFlags, kFnKey, 0}}},
    {"right Ctrl repeating with presses alone is still a tap",
     {press(XK_Control_R, 1), press(XK_Control_R, 600, kCtrl), release(XK_Control_R, 700, kCtrl), flush},
     {{kFlags, kCtrlR, kCtrl}, {kFlags, kCtrlR, 0}, {kFlags, kFnKey, kFn}, {kFlags, kFnKey, 0}}},
    {"right Ctrl held long enough to repeat is still a tap",
     {press(XK_Control_R, 1), release(XK_Control_R, 600, kCtrl), press(XK_Control_R, 600),
      release(XK_Control_R, 700, kCtrl), flush},
     {{kFlags, kCtrlR, kCtrl}, {kFlags, kCtrlR, 0}, {kFlags, kFnKey, kFn}, {kFlags, kFnKey, 0}}},
    {"right Ctrl+C is a chord, not a tap",
     {press(XK_Control_R, 1), press(XK_c, 2, kCtrl), release(XK_c, 3, kCtrl), release(XK_Control_R, 4, kCtrl), flush},
     {{kFlags, kCtrlR, kCtrl}, {kDown, kC, kCtrl}, {kUp, kC, kCtrl}, {kFlags, kCtrlR, 0}}},
    {"right Ctrl with a key that has no stored code is a chord",
     {press(XK_Control_R, 1), press(XK_F13, 2, kCtrl), release(XK_F13, 3, kCtrl), release(XK_Control_R, 4, kCtrl),
      flush},
     {{kFlags, kCtrlR, kCtrl}, {kFlags, kCtrlR, 0}}},
    {"right Ctrl with a click is a chord",
     {press(XK_Control_R, 1), click(2, kCtrl), release(XK_Control_R, 3, kCtrl), flush},
     {{kFlags, kCtrlR, kCtrl}, {kFlags, kCtrlR, 0}}},
    {"a tap while Shift is held carries Shift",
     {press(XK_Shift_L, 1), press(XK_Control_R, 2, kShift), release(XK_Control_R, 3, kShift | kCtrl), flush},
     {{kFlags, kShiftL, kShift},
      {kFlags, kCtrlR, kShift | kCtrl},
      {kFlags, kCtrlR, kShift},
      {kFlags, kFnKey, kShift | kFn},
      {kFlags, kFnKey, kShift}}},
    {"the left Ctrl key tapped is only Ctrl",
     {press(XK_Control_L, 1), release(XK_Control_L, 2, kCtrl), flush},
     {{kFlags, kCtrlL, kCtrl}, {kFlags, kCtrlL, 0}}},
    {"a keyboard's own Fn key",
     {press(kKeysymFn, 1), release(kKeysymFn, 2), flush},
     {{kFlags, kFnKey, kFn}, {kFlags, kFnKey, 0}}},

    // Lost releases
    {"Alt released unseen: the server no longer reports it held",
     {press(XK_Alt_L, 1), press(XK_space, 9, 0), release(XK_space, 10, 0), flush},
     {{kFlags, kAltL, kAlt}, {kFlags, kAltL, 0}, {kDown, kSpace, 0}, {kUp, kSpace, 0}}},
    {"a modifier pressed again while held changes nothing",
     {press(XK_Alt_L, 1), press(XK_Alt_L, 600, kAlt), press(XK_space, 601, kAlt), flush},
     {{kFlags, kAltL, kAlt}, {kDown, kSpace, kAlt}}},
    {"right Ctrl whose release was lost is no tap",
     {press(XK_Control_R, 1), press(XK_a, 9, 0), flush},
     {{kFlags, kCtrlR, kCtrl}, {kFlags, kCtrlR, 0}, {kDown, kA, 0}}},
    {"releases of keys held before the observation began",
     {release(XK_Alt_L, 1, kAlt), release(XK_space, 2), flush},
     {{kUp, kSpace, 0}}},
};

class KeyTranslatorTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeyTranslatorTest, TurnsRecordedEventsIntoKeyEvents) {
    KeyTranslator translator;
    std::vector<Out> out;
    for (const Step& step : GetParam().steps) {
        const auto events = step.flush ? translator.flush()
                                       : translator.translate(step.input, step.keysym, step.time, step.held);
        for (const KeyEvent& e : events) out.push_back({e.type, e.keyCode, e.flags, e.autorepeat});
    }
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Recordings, KeyTranslatorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return test::rowName(info.param.name); });

}  // namespace
}  // namespace zd
