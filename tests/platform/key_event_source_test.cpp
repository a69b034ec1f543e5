// The X11 RECORD observer and the XTEST poster against a real display (Xvfb in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/key_event_source.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/linux_accessibility_trust.h"
#include "support/services.h"

namespace zd {
namespace {

using namespace std::chrono_literals;


struct Recorded {
    int type;
    uint16_t keyCode;
    uint64_t flags;
    bool autorepeat;
    bool operator==(const Recorded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Recorded& r) {
    return os << "{type " << r.type << ", key " << r.keyCode << ", flags 0x" << std::hex << r.flags << std::dec
              << (r.autorepeat ? ", repeat}" : "}");
}

// Collects the events of the keys a test posts; other tests of the same display may type at the
// same time (pastes, text), so keys outside the set are left out.
class Collector {
public:
    void add(const KeyEvent& e) {
        if (e.keyCode != 58 && e.keyCode != 49 && e.keyCode != 56 && e.keyCode != 12 && e.keyCode != 53) return;
        std::lock_guard lock(mutex_);
        events_.push_back({e.type, e.keyCode, e.flags, e.autorepeat});
        cv_.notify_all();
    }
    std::vector<Recorded> waitFor(std::size_t count, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }

    // Waits until `last` has been seen (the end of a posted sequence).
    std::vector<Recorded> waitUntilLast(const Recorded& last, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return !events_.empty() && events_.back() == last; });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Recorded> events_;
};

constexpr uint16_t kOption = 58, kShift = 56, kSpace = 49, kEscape = 53, kQ = 12;

TEST(X11KeyEventSource, TranslatesModifiersKeysAndRepeatsFromSyntheticKeys) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    auto source = KeyEventSource::makeDefault();
    Collector collected;
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { collected.add(e); }, [] {}));
    auto poster = KeyPoster::shared();

    // Option held, Space held long enough for the server to repeat it, both released.
    ASSERT_TRUE(poster->postKeyEvent(kOption, true));
    ASSERT_TRUE(poster->postKeyEvent(kSpace, true));
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(poster->postKeyEvent(kSpace, false));
    ASSERT_TRUE(poster->postKeyEvent(kOption, false));
    // A chord: Shift-Q, then Escape alone.
    ASSERT_TRUE(poster->postKeyStroke(kQ, KeyMap::shiftFlag));
    ASSERT_TRUE(poster->postKeyStroke(kEscape, 0));

    const std::vector<Recorded> tail{
        {KeyEvent::keyUp, kSpace, KeyMap::optionFlag, false},
        {KeyEvent::flagsChanged, kOption, 0, false},
        {KeyEvent::flagsChanged, kShift, KeyMap::shiftFlag, false},
        {KeyEvent::keyDown, kQ, KeyMap::shiftFlag, false},
        {KeyEvent::keyUp, kQ, KeyMap::shiftFlag, false},
        {KeyEvent::flagsChanged, kShift, 0, false},
        {KeyEvent::keyDown, kEscape, 0, false},
        {KeyEvent::keyUp, kEscape, 0, false},
    };
    auto events = collected.waitUntilLast(tail.back());
    source->stop();
    ASSERT_GE(events.size(), 2 + 1 + tail.size());
    EXPECT_EQ(events[0], (Recorded{KeyEvent::flagsChanged, kOption, KeyMap::optionFlag, false}));
    EXPECT_EQ(events[1], (Recorded{KeyEvent::keyDown, kSpace, KeyMap::optionFlag, false}));
    // Every event between the first press and the release is a repeated press, never a release.
    const std::size_t repeats = events.size() - 2 - tail.size();
    for (std::size_t i = 2; i < 2 + repeats; ++i)
        EXPECT_EQ(events[i], (Recorded{KeyEvent::keyDown, kSpace, KeyMap::optionFlag, true})) << "event " << i;
    EXPECT_EQ(std::vector<Recorded>(events.end() - static_cast<long>(tail.size()), events.end()), tail);
    EXPECT_FALSE(source->isRunning());
}

TEST(X11KeyEventSource, RestartsAfterStopAndSeesNothingWhileStopped) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    auto source = KeyEventSource::makeDefault();
    Collector first, second;
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { first.add(e); }, [] {}));
    source->stop();
    KeyPoster::shared()->postKeyStroke(kEscape, 0);
    ASSERT_TRUE(source->start([&](const KeyEvent& e) { second.add(e); }, [] {}));
    KeyPoster::shared()->postKeyStroke(kSpace, 0);
    auto events = second.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keyCode, kSpace);
    EXPECT_TRUE(first.waitFor(1, 100ms).empty());
}

TEST(KeyMap, TranslatesBothWaysAndNamesModifierFlags) {
    struct Case {
        uint16_t code;
        uint64_t flag;
    };
    for (const Case& c : {Case{63, KeyMap::fnFlag}, Case{58, KeyMap::optionFlag}, Case{61, KeyMap::optionFlag},
                          Case{55, KeyMap::commandFlag}, Case{56, KeyMap::shiftFlag}, Case{59, KeyMap::controlFlag},
                          Case{49, 0}, Case{53, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(KeyMap::modifierFlagForKeyCode(c.code), c.flag);
        auto keysym = KeyMap::keysymForKeyCode(c.code);
        ASSERT_TRUE(keysym);
        EXPECT_EQ(KeyMap::keyCodeForKeysym(*keysym), c.code);
    }
    EXPECT_EQ(KeyMap::keyCodeForKeysym('V'), KeyMap::keyCodeV);  // a shifted letter is the same key
    EXPECT_FALSE(KeyMap::keyCodeForKeysym(0));
    EXPECT_FALSE(KeyMap::keysymForKeyCode(10));  // no key of the stored layout has code 10
}

}  // namespace
}  // namespace zd
