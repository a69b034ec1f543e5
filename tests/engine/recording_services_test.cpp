// The hotkey, recording, volume and microphone services over the real Linux backends, under the
// CI services (Xvfb, PulseAudio with the virtual microphone).
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sndfile.h>
#include <gio/gio.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <future>
#include <optional>
#include <thread>

#include "engine/audio_recorder.h"
#include "engine/audio_settings.h"
#include "engine/hot_key_manager.h"
#include "engine/microphone_service.h"
#include "engine/permission_service.h"
#include "foundation/config_manager.h"
#include "platform/audio_converter.h"
#include "platform/audio_devices.h"
#include "platform/key_event_source.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/atspi/linux_accessibility_trust.h"
#include "platform/linux/audio/pulse_audio_volumes.h"
#include "runtime/event_bus.h"
#include "support/session_backends.h"
#include "support/background_process.h"
#include "support/desktop_input.h"
#include "support/fake_logger.h"
#include "support/fake_microphone.h"
#include "support/fake_trust.h"
#include "support/main_loop_fixture.h"
#include "support/services.h"
#include "support/session_bus_service.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

// After the program's headers: Xlib's macros (Status, None) would rename their words.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace zd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::env;
using test::PulseStateLock;
using test::run;

// The display's key repeat, on and at a rate of the test's own while the object lives, then as it
// was: a test that holds a key relies on the repeats, whatever the server's defaults.
class KeyRepeat {
public:
    KeyRepeat(unsigned delayMs, unsigned intervalMs) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay_, &interval_);
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        wasOn_ = state.global_auto_repeat == AutoRepeatModeOn;
        setOn(true);
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delayMs, intervalMs);
        XSync(display_, False);
    }
    ~KeyRepeat() {
        if (!display_) return;
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_, interval_);
        setOn(wasOn_);
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    KeyRepeat(const KeyRepeat&) = delete;
    KeyRepeat& operator=(const KeyRepeat&) = delete;

private:
    void setOn(bool on) {
        XKeyboardControl control{};
        control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(display_, KBAutoRepeatMode, &control);
    }

    Display* display_;
    unsigned delay_ = 0, interval_ = 0;
    bool wasOn_ = true;
};

class RecordingServicesTest : public test::MainLoopTest {
protected:
    // Runs the main loop in real time, moving its clock along, until `done` or 30 s passed.
    bool pumpUntil(const std::function<bool()>& done) {
        return test::waitUntil(done, 30s, [this] {
            loop->spinFor(10ms);
            loop->runFor(10ms);
        });
    }
};

TEST_F(RecordingServicesTest, SyntheticKeysReachTheHotkeyCallbacks) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    auto trust = std::make_shared<test::FakeTrust>();
    trust->trusted = true;
    auto logger = std::make_shared<test::FakeLogger>();
    auto permissions = std::make_shared<PermissionService>(trust, std::make_shared<test::FakeMicrophone>(), [] {}, logger);
    auto manager = std::make_shared<HotKeyManager>(
        permissions, [] { return test::sessionBackends().makeKeyEventSource(); }, std::make_shared<EventBus>(), logger);

    std::atomic<int> optionSpacePresses{0}, optionSpaceReleases{0}, escapes{0}, fnPresses{0};
    manager->addHotKey(KeyMap::keyCodeSpace, KeyMap::optionFlag, [&] { ++optionSpacePresses; },
                       [&] { ++optionSpaceReleases; });
    manager->addHotKey(KeyMap::keyCodeEscape, 0, [&] { ++escapes; });
    manager->addHotKey(KeyMap::keyCodeFn, 0, [&] { ++fnPresses; });
    manager->startHotkeyMonitoring();
    ASSERT_TRUE(manager->isMonitoring());

    // A second observer of the session's keys sees what the server makes of them.
    std::atomic<int> spaceRepeats{0}, escapesSeen{0};
    auto observer = test::sessionBackends().makeKeyEventSource();
    ASSERT_TRUE(observer->start(
        [&](const KeyEvent& e) {
            if (e.keyCode == KeyMap::keyCodeSpace && e.type == KeyEvent::keyDown && e.autorepeat) ++spaceRepeats;
            if (e.keyCode == KeyMap::keyCodeEscape && e.type == KeyEvent::keyUp) ++escapesSeen;
        },
        [] {}));

    const KeyRepeat repeat(200, 30);
    auto poster = test::sessionBackends().keyPoster;
    poster->postKeyEvent(58, true);  // Option (Alt)
    poster->postKeyEvent(KeyMap::keyCodeSpace, true);
    // Held until the server has repeated Space.
    EXPECT_TRUE(test::waitUntil([&] { return spaceRepeats >= 3; }, 30s)) << "the server never repeated Space";
    poster->postKeyEvent(KeyMap::keyCodeSpace, false);
    poster->postKeyEvent(58, false);
    poster->postKeyStroke(KeyMap::keyCodeSpace, 0);  // Space alone is no hotkey
    poster->postKeyStroke(KeyMap::keyCodeEscape, 0);
    ASSERT_TRUE(test::waitUntil([&] { return escapes > 0; }, 30s));

    EXPECT_EQ(optionSpacePresses, 1);
    EXPECT_EQ(optionSpaceReleases, 1);
    EXPECT_EQ(escapes, 1);
    EXPECT_EQ(fnPresses, 0);
    manager->teardown();
    poster->postKeyStroke(KeyMap::keyCodeEscape, 0);
    // Once the second observer has the second Escape, it reached every observer still there.
    ASSERT_TRUE(test::waitUntil([&] { return escapesSeen >= 2; }, 30s));
    EXPECT_EQ(escapes, 1);
    observer->stop();
}

TEST_F(RecordingServicesTest, AccessibilityIsTrustedUnderTheSessionServices) {
    const auto enabled = LinuxAccessibilityTrust::accessibilityEnabled();
    ZD_REQUIRE_SERVICE(enabled.has_value() && LinuxAccessibilityTrust::displayHasKeyExtensions(), "the AT-SPI bus and an X display");
    // The checks answer from the bus's reply to the first question (until it comes, the trust is
    // taken as granted); the ones after it reuse that answer.
    const auto trust = test::sessionBackends().accessibilityTrust;
    ASSERT_TRUE(test::waitUntil([&] { return trust->isTrusted(false) == *enabled; }, 30s,
                                test::Seen{[&] { return std::string(*enabled ? "not trusted" : "trusted"); }}));
    for (int check = 0; check < 3; ++check) EXPECT_EQ(trust->isTrusted(false), *enabled);
    EXPECT_TRUE(trust->isTrusted(true));
    EXPECT_TRUE(trust->isTrusted(false));
}

// Sets the accessibility bus's IsEnabled, as a desktop's settings do.
bool setAccessibilityEnabled(bool enabled) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

// The trust hears a change of IsEnabled from the bus's announcement as it arrives, long before it
// would ask the bus again (every 30 s): its observers are told, and the next check answers with
// the new value although the last answer is less than a second old.
TEST_F(RecordingServicesTest, ASwitchOfAccessibilityIsHeardFromTheBus) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::accessibilityEnabled() == std::optional<bool>(true) &&
                           LinuxAccessibilityTrust::displayHasKeyExtensions(),
                       "the AT-SPI bus with accessibility on and an X display");
    LinuxAccessibilityTrust trust(test::sessionThreads().accessibility, test::backendLog());
    ASSERT_TRUE(trust.isTrusted(false));
    std::atomic<int> announcements{0};
    Cancellable observation = trust.observeChanges([&] { ++announcements; });
    ASSERT_TRUE(observation.active());
    auto heard = [&](int count) { return test::waitUntil([&] { return announcements >= count; }, 30s); };
    ASSERT_TRUE(setAccessibilityEnabled(false));
    const bool off = heard(1) && !trust.isTrusted(false);
    ASSERT_TRUE(setAccessibilityEnabled(true));
    EXPECT_TRUE(off);
    EXPECT_TRUE(heard(2));
    EXPECT_TRUE(trust.isTrusted(false));
}

// A launcher that answers late is not one that says no, and the check does not wait for it: it
// answers at once, and a late answer keeps the trust as it was. Taken as "accessibility off", a
// late answer left a program started on a busy machine without its hotkeys (or showed it the
// set-up's accessibility step) although accessibility was on. The calls run on a bus of the
// test's own, in a process of their own (GIO keeps one session bus per process).
TEST(AccessibilityTrustOnABusyMachine, ALateAnswerOfTheAccessibilityBusIsNoRefusal) {
    ZD_REQUIRE_SERVICE(LinuxAccessibilityTrust::displayHasKeyExtensions(), "an X display with RECORD and XTEST");
    ZD_REQUIRE_SERVICE(!run("command -v dbus-daemon").empty(), "dbus-daemon");
    if (!test::runsInAProcessOfItsOwn("ZD_SLOW_ACCESSIBILITY_BUS_TEST", "AccessibilityTrustOnABusyMachine.*")) return;
    test::TempDir dir;
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    test::BackgroundProcess bus({"dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(dir.path() / "bus"); }));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    {
        // The launcher's IsEnabled (true), each answer given only after longer than a loaded
        // machine was once given.
        std::atomic<int> answers{0}, questions{0};
        test::SessionBusService launcher(
            "<node><interface name='org.a11y.Status'><property name='IsEnabled' type='b' access='read'/>"
            "</interface></node>",
            "org.a11y.Bus", "/org/a11y/bus", {"org.a11y.Status"}, [](auto...) {},
            [&](const char*, const char*, const char*) {
                ++questions;
                std::this_thread::sleep_for(2500ms);  // the busy machine
                ++answers;
                return g_variant_new_boolean(TRUE);
            });
        ASSERT_TRUE(launcher.ownsName());
        LinuxAccessibilityTrust trust(test::sessionThreads().accessibility, test::backendLog());
        EXPECT_TRUE(trust.isTrusted(false));
        // The launcher's answer came, too late for the question: the trust stays.
        ASSERT_TRUE(test::waitUntil([&] { return answers >= 1; }, 30s,
                                    test::Seen{[&] { return std::to_string(questions) + " questions, no answer"; }}));
        // Asked again once the last answer is no longer reused; meanwhile the trust stays.
        ASSERT_TRUE(test::waitUntil([&] {
            EXPECT_TRUE(trust.isTrusted(false));
            return questions >= 2;
        }, 30s));
        EXPECT_TRUE(trust.isTrusted(false));
    }
    // With no launcher on the bus there is nobody to ask: not trusted.
    ASSERT_TRUE(test::waitUntil([] { return !test::sessionBusHasName("org.a11y.Bus"); }));
    LinuxAccessibilityTrust trust(test::sessionThreads().accessibility, test::backendLog());
    EXPECT_TRUE(test::waitUntil([&] { return !trust.isTrusted(false); }, 30s, test::Seen{[] { return "still trusted"; }}));
}

int pactlPercent(const std::string& what) {
    std::smatch m;
    const std::string out = run("pactl " + what);
    return std::regex_search(out, m, std::regex("(\\d+)%")) ? std::stoi(m[1]) : -1;
}

TEST_F(RecordingServicesTest, RecordsSpeechFromTheMicrophoneIntoA16kHzMonoFile) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    test::TempDir dir;
    const std::string speech = (dir / "speech.wav").string();
    run("espeak-ng -w " + speech + " 'Zantiq, write a short note to the team about lunch.'");
    ZD_REQUIRE_SERVICE(fs::exists(speech), "espeak-ng");
    SF_INFO speechInfo{};
    if (SNDFILE* f = sf_open(speech.c_str(), SFM_READ, &speechInfo)) sf_close(f);
    const double speechSeconds = static_cast<double>(speechInfo.frames) / speechInfo.samplerate;

    auto defaults = std::make_shared<Settings>(dir.path(), "recording");
    auto volumes = std::make_shared<PulseAudioVolumes>(test::sessionThreads().sound);
    volumes->setOutputVolume(60);
    auto settings = std::make_shared<AudioSettings>(volumes, defaults);

    auto live = AudioRecorder::Environment::live({.capture = test::sessionBackends().makeAudioCapture(),
                                                  .logger = nullptr,
                                                  .config = ConfigManager::shared(),
                                                  .converter = AudioConverter::make(),
                                                  .microphones = std::make_shared<MicrophoneService>(test::sessionBackends().audioDevices,
                                                                                                    std::make_shared<EventBus>()),
                                                  .settings = defaults});
    live.applicationSupportDirectory = [&] { return std::optional<fs::path>(dir / "support"); };
    live.temporaryDirectory = [&] { return dir.path(); };
    live.logger = std::make_shared<test::FakeLogger>();
    auto recorder = std::make_shared<AudioRecorder>(settings, live);

    std::atomic<float> loudest{0};
    std::atomic<int> spectra{0}, nonSilentSpectra{0};
    recorder->setAudioLevelUpdateHandler([&](float level) {
        if (level > loudest) loudest = level;
    });
    recorder->setFrequencyDataUpdateHandler([&](const std::vector<float>& m) {
        ++spectra;
        if (std::ranges::any_of(m, [](float v) { return v > 0; })) ++nonSilentSpectra;
    });
    recorder->preWarmAudioEngine();
    const auto started = std::chrono::steady_clock::now();
    // On a worker, as on the recorder's queue: the start waits for the sound server.
    ASSERT_TRUE(std::async(std::launch::async, [&] { return recorder->startRecording(); }).get());
    EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 0);  // speakers silenced while recording
    EXPECT_EQ(pactlPercent("get-source-volume @DEFAULT_SOURCE@"), 100);
    run("paplay --device=" + env("ZD_VMIC_FEED_SINK", "vmic_feed") + " " + speech);
    // Stopped once the speech has reached the recorder's meters.
    EXPECT_TRUE(test::waitUntil([&] { return loudest > 0.3f && nonSilentSpectra > 20; }, 30s));

    std::promise<std::expected<fs::path, Error>> promise;
    auto future = promise.get_future();
    const double recordedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    recorder->stopRecording([&](std::expected<fs::path, Error> r) { promise.set_value(std::move(r)); });
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto result = future.get();
    ASSERT_TRUE(result) << result.error().userMessage();
    EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 60);

    SF_INFO info{};
    SNDFILE* file = sf_open(result->c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(static_cast<double>(info.frames) / 16000.0, recordedSeconds, 0.35);
    EXPECT_GT(recordedSeconds, speechSeconds);
    const short peak = *std::ranges::max_element(samples, {}, [](short s) { return std::abs(s); });
    EXPECT_GT(std::abs(peak), 3000) << "the speech is in the file";
    EXPECT_GT(loudest.load(), 0.3f);
    EXPECT_GT(nonSilentSpectra.load(), 20);
    EXPECT_EQ(result->parent_path(), dir / "support" / "Zantiq Dictation");
    fs::remove(*result);
}

TEST_F(RecordingServicesTest, HotPluggedMicrophoneIsAnnouncedAndListed) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    auto bus = std::make_shared<EventBus>();
    auto service = std::make_shared<MicrophoneService>(test::sessionBackends().audioDevices, bus);
    service->startObservingDeviceChanges();
    std::atomic<int> posts{0};
    auto token = bus->observe(
        MicrophoneService::microphoneDevicesChanged, nullptr, [&] {
            EXPECT_TRUE(TaskQueue::isMainThread());
            ++posts;
        });
    auto listed = [&] {
        for (const auto& m : service->getAvailableMicrophones())
            if (m.id() == "zd_engine_usbmic") return true;
        return false;
    };
    EXPECT_FALSE(listed());
    std::string module = run("pactl load-module module-remap-source master=" + env("ZD_VMIC_FEED_SINK", "vmic_feed") +
                             ".monitor source_name=zd_engine_usbmic "
                             "\"source_properties=\\\"device.description='USB Mic' device.bus=usb\\\"\"");
    ASSERT_FALSE(module.empty());
    // The main thread is answered from the server's last answer: the new one shows once it came.
    EXPECT_TRUE(pumpUntil([&] { return posts > 0 && listed(); }));
    const int before = posts;
    run("pactl unload-module " + module);
    EXPECT_TRUE(pumpUntil([&] { return posts > before && !listed(); }));
    bus->remove(token);
}

// The preferences and the menu list the microphones on the main thread: with the sound server
// stopped the list comes at once (what the server said last), and the server's answer follows
// once it runs again.
TEST_F(RecordingServicesTest, AStoppedSoundServerNeverHoldsTheMicrophoneListOnTheMainThread) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    const pid_t server = test::soundServerPid();
    ASSERT_GT(server, 0);
    auto service = std::make_shared<MicrophoneService>(test::sessionBackends().audioDevices, std::make_shared<EventBus>());
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    // Returns without the server's answer: nothing is known to this service yet.
    EXPECT_TRUE(service->getAvailableMicrophones().empty());
    EXPECT_EQ(service->defaultMicrophoneName(), std::nullopt);
    // The main queue goes on meanwhile.
    bool ran = false;
    TaskQueue::mainLoop()->post([&] { ran = true; });
    EXPECT_TRUE(pumpUntil([&] { return ran; }));
    ::kill(server, SIGCONT);
    // The virtual microphone of the services is the default input.
    EXPECT_TRUE(pumpUntil([&] { return service->defaultMicrophoneName().has_value(); }));
}

}  // namespace
}  // namespace zd
