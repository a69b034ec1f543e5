// The PulseAudio backends against a real server (the CI services' PulseAudio with its speakers
// and virtual microphone), and against no server at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sndfile.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "platform/audio_capture.h"
#include "platform/linux/audio/pulse_audio_capture.h"
#include "platform/linux/audio/pulse_audio_devices.h"
#include "platform/linux/audio/pulse_audio_volumes.h"
#include "platform/linux/audio/pulse_connection.h"
#include "platform/linux/audio/volume_restore_file.h"
#include "support/desktop_input.h"
#include "support/services.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/session_backends.h"

namespace zd {
namespace {

using namespace std::chrono_literals;

using test::env;
using test::PulseStateLock;
using test::run;

// Loads a USB-like microphone on the virtual microphone's feed; unloads it when destroyed.
class HotPluggedMicrophone {
public:
    explicit HotPluggedMicrophone(const std::string& name) {
        const std::string feed = env("ZD_VMIC_FEED_SINK", "vmic_feed");
        module_ = run("pactl load-module module-remap-source master=" + feed + ".monitor source_name=" + name +
                      " \"source_properties=\\\"device.description='USB Mic' device.bus=usb\\\"\"");
        while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
    }
    ~HotPluggedMicrophone() { unplug(); }
    void unplug() {
        if (!module_.empty()) run("pactl unload-module " + module_);
        module_.clear();
    }
    bool loaded() const { return !module_.empty(); }

private:
    std::string module_;
};

struct ChangeLog {
    std::mutex mutex;
    std::condition_variable cv;
    int any = 0, defaultInput = 0;
    void add(AudioDevices::Change change) {
        std::lock_guard lock(mutex);
        (change == AudioDevices::Change::anyProperty ? any : defaultInput)++;
        cv.notify_all();
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 3s, done);
    }
    // The sound server's thread adds while the test reads.
    int anySoFar() {
        std::lock_guard lock(mutex);
        return any;
    }
};

TEST(PulseAudioDevices, ListsSourcesReportsHotPlugAndSetsTheDefaultInput) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    PulseAudioDevices devices(test::sessionThreads().sound);
    const std::string vmic = env("ZD_VMIC_SOURCE", "vmic");
    auto list = devices.inputDevices();
    ASSERT_TRUE(list);
    auto find = [](const std::vector<AudioInputDevice>& l, const std::string& uid) -> const AudioInputDevice* {
        for (const auto& d : l)
            if (d.uid == uid) return &d;
        return nullptr;
    };
    const AudioInputDevice* mic = find(*list, vmic);
    ASSERT_NE(mic, nullptr) << "the virtual microphone " << vmic;
    EXPECT_EQ(mic->transport, AudioInputDevice::Transport::builtIn);
    EXPECT_FALSE(mic->isMonitor);
    EXPECT_GT(mic->inputChannels, 0u);
    bool sawMonitor = false;
    for (const auto& d : *list) sawMonitor = sawMonitor || (d.isMonitor && d.uid.ends_with(".monitor"));
    EXPECT_TRUE(sawMonitor);

    const auto originalDefault = devices.defaultInputUID();
    ChangeLog changes;
    auto observation = devices.observeChanges([&](AudioDevices::Change c) { changes.add(c); });
    {
        HotPluggedMicrophone usb("zd_test_usbmic");
        ASSERT_TRUE(usb.loaded());
        EXPECT_TRUE(changes.waitFor([&] { return changes.any > 0; }));
        list = devices.inputDevices();
        ASSERT_TRUE(list);
        const AudioInputDevice* plugged = find(*list, "zd_test_usbmic");
        ASSERT_NE(plugged, nullptr);
        EXPECT_EQ(plugged->name, "USB Mic");
        EXPECT_EQ(plugged->transport, AudioInputDevice::Transport::usb);

        ASSERT_TRUE(devices.setDefaultInput("zd_test_usbmic"));
        EXPECT_EQ(devices.defaultInputUID(), "zd_test_usbmic");
        EXPECT_TRUE(changes.waitFor([&] { return changes.defaultInput > 0; }));

        const int before = changes.anySoFar();
        usb.unplug();
        EXPECT_TRUE(changes.waitFor([&] { return changes.any > before; }));
        list = devices.inputDevices();
        ASSERT_TRUE(list);
        EXPECT_EQ(find(*list, "zd_test_usbmic"), nullptr);
    }
    EXPECT_FALSE(devices.setDefaultInput("zd_no_such_source"));
    if (originalDefault) devices.setDefaultInput(*originalDefault);
}

TEST(PulseAudioDevices, DisplayNamesAreValidUtf8AndNeverEmpty) {
    struct Case {
        const char* description;
        const char* name;
        std::string expected;
    };
    for (const Case& c : {Case{"Mikrofon \xC3\xA4", "a", "Mikrofon \xC3\xA4"}, Case{"", "alsa_input.usb", "alsa_input.usb"},
                          Case{nullptr, "src", "src"}, Case{"bad \xFF\xC3 end", "x", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
                          Case{"\xC0\xAF", "x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
        EXPECT_EQ(PulseAudioDevices::displayName(c.description, c.name), c.expected);
    }
}

// The default sink's volume in percent and mute state as pactl reports them.
int pactlPercent(const std::string& what) {
    std::smatch m;
    const std::string out = run("pactl " + what);
    std::regex percent("(\\d+)%");
    return std::regex_search(out, m, percent) ? std::stoi(m[1]) : -1;
}

TEST(PulseAudioVolumes, ReadAndSetTheDefaultSinkAndSource) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    PulseAudioVolumes volumes(test::sessionThreads().sound);
    const auto outputBefore = volumes.outputVolume();
    const auto inputBefore = volumes.inputVolume();
    ASSERT_TRUE(outputBefore);
    ASSERT_TRUE(inputBefore);

    EXPECT_TRUE(volumes.setOutputVolume(37));
    EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 37);
    EXPECT_EQ(volumes.outputVolume(), 37);
    EXPECT_TRUE(volumes.setInputVolume(80));
    EXPECT_EQ(pactlPercent("get-source-volume @DEFAULT_SOURCE@"), 80);
    EXPECT_EQ(volumes.inputVolume(), 80);

    run("pactl set-sink-mute @DEFAULT_SINK@ 1");
    EXPECT_EQ(volumes.outputMuted(), true);
    run("pactl set-sink-mute @DEFAULT_SINK@ 0");
    EXPECT_EQ(volumes.outputMuted(), false);

    // Only percentages from 0 to 100 are set.
    EXPECT_FALSE(volumes.setOutputVolume(101));
    EXPECT_FALSE(volumes.setOutputVolume(-5));
    EXPECT_FALSE(volumes.setInputVolume(1000));
    EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 37);
    EXPECT_EQ(pactlPercent("get-source-volume @DEFAULT_SOURCE@"), 80);

    volumes.setOutputVolume(*outputBefore);
    volumes.setInputVolume(*inputBefore);
}

// The pid of a process that has ended.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A changed volume is on disk before it is changed; what a run that ended without putting it back
// left there, the next run puts back exactly, unless the user changed that device since.
TEST(PulseAudioVolumes, PutsBackTheVolumesAnEndedRunLeftChanged) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    test::TempDir dir;
    const auto file = dir / "volumes-to-restore.json";
    const auto sinkVolume = [] { return run("pactl get-sink-volume @DEFAULT_SINK@ | head -1"); };
    run("pactl set-sink-mute @DEFAULT_SINK@ 0");
    run("pactl set-sink-volume @DEFAULT_SINK@ 43% 61%");
    const std::string before = sinkVolume();

    // Left by a run that silenced the speakers and ended; in the second case the user turned
    // them up again before the next start.
    for (const bool userChangedIt : {false, true}) {
        SCOPED_TRACE(userChangedIt ? "changed since" : "left silenced");
        {
            PulseAudioVolumes ended(test::sessionThreads().sound, file);
            ASSERT_TRUE(ended.outputVolume());
            ASSERT_TRUE(ended.setOutputVolume(0));
            EXPECT_TRUE(std::filesystem::exists(file));
            // Its own changes are no leftovers for itself.
            EXPECT_TRUE(ended.restoreVolumesOfAnEndedRun().empty());
        }
        EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 0);
        auto contents = VolumeRestoreFile(file).read();
        ASSERT_TRUE(contents);
        contents->pid = endedProcess();
        ASSERT_TRUE(VolumeRestoreFile(file).write(*contents));
        if (userChangedIt) run("pactl set-sink-volume @DEFAULT_SINK@ 20%");

        const auto lines = PulseAudioVolumes(test::sessionThreads().sound, file).restoreVolumesOfAnEndedRun();
        ASSERT_EQ(lines.size(), 1u);
        if (userChangedIt) {
            EXPECT_NE(lines[0].find("changed since"), std::string::npos) << lines[0];
            EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 20);
        } else {
            EXPECT_EQ(sinkVolume(), before) << lines[0];
        }
        EXPECT_FALSE(std::filesystem::exists(file));
        run("pactl set-sink-volume @DEFAULT_SINK@ 43% 61%");
    }

    // Put back in the same run: nothing is left for the next start.
    PulseAudioVolumes volumes(test::sessionThreads().sound, file);
    const auto level = volumes.outputVolume();
    ASSERT_TRUE(level);
    ASSERT_TRUE(volumes.setOutputVolume(0));
    ASSERT_TRUE(volumes.setOutputVolume(*level));
    EXPECT_EQ(sinkVolume(), before);
    EXPECT_FALSE(std::filesystem::exists(file));
    run("pactl set-sink-volume @DEFAULT_SINK@ 100%");
}

// A journal far past anything this program writes (200,000 entries, damaged or hostile) is set
// aside unread, told in one line, once; the first recording's change does that itself when it
// comes first, and is noted in a journal of its own. Devices that are gone are told in one line.
TEST(PulseAudioVolumes, AJournalPastItsBoundIsSetAsideAndGoneDevicesAreToldInOneLine) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    test::TempDir dir;
    const auto file = dir / "volumes-to-restore.json";
    const auto journalOf = [](pid_t pid, int devices) {
        std::string text = "{\"pid\": " + std::to_string(pid) + ", \"devices\": [";
        for (int i = 0; i < devices; ++i)
            text += std::string(i ? "," : "") + "{\"kind\": \"sink\", \"name\": \"gone-" + std::to_string(i) +
                    "\", \"volume\": [65536], \"muted\": false, \"applied\": [0]}";
        return text + "]}";
    };
    run("pactl set-sink-mute @DEFAULT_SINK@ 0");
    run("pactl set-sink-volume @DEFAULT_SINK@ 40%");

    const std::string hostile = journalOf(endedProcess(), 200000);
    ASSERT_GT(hostile.size(), 10u << 20);
    dir.write("volumes-to-restore.json", hostile);
    {
        PulseAudioVolumes volumes(test::sessionThreads().sound, file);
        // A recording's start comes before the start-up restore.
        const auto level = volumes.outputVolume();
        ASSERT_TRUE(level);
        ASSERT_TRUE(volumes.setOutputVolume(0));
        const auto aside = dir / "volumes-to-restore.json.set-aside";
        ASSERT_TRUE(std::filesystem::exists(aside));
        EXPECT_EQ(std::filesystem::file_size(aside), hostile.size());
        const auto noted = VolumeRestoreFile(file).read();
        ASSERT_TRUE(noted);
        EXPECT_EQ(noted->pid, ::getpid());
        EXPECT_EQ(noted->devices.size(), 1u);
        const auto lines = volumes.restoreVolumesOfAnEndedRun();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("larger than 64 KiB"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("set aside as " + aside.string()), std::string::npos) << lines[0];
        EXPECT_TRUE(volumes.restoreVolumesOfAnEndedRun().empty());
        ASSERT_TRUE(volumes.setOutputVolume(*level));
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // The next start finds nothing to tell.
    EXPECT_TRUE(PulseAudioVolumes(test::sessionThreads().sound, file).restoreVolumesOfAnEndedRun().empty());

    dir.write("volumes-to-restore.json", journalOf(endedProcess(), 5));
    const auto lines = PulseAudioVolumes(test::sessionThreads().sound, file).restoreVolumesOfAnEndedRun();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "5 devices are gone, not restored: Output volume of gone-0, Output volume of gone-1, "
                        "Output volume of gone-2 and 2 more");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 40);
    run("pactl set-sink-volume @DEFAULT_SINK@ 100%");
}

TEST(PulseAudioBackends, FailCleanlyWithoutAServer) {
    auto absent = std::make_shared<PulseConnection>("unix:/nonexistent/zd-no-pulse");
    EXPECT_FALSE(PulseAudioDevices(absent).inputDevices());
    EXPECT_FALSE(PulseAudioDevices(absent).setDefaultInput("x"));
    EXPECT_FALSE(PulseAudioVolumes(absent).outputVolume());
    EXPECT_FALSE(PulseAudioVolumes(absent).outputMuted());
    EXPECT_FALSE(PulseAudioVolumes(absent).setInputVolume(50));
    PulseAudioCapture capture(absent);
    EXPECT_FALSE(capture.hasInput());
    auto started = capture.start();
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().userMessage().empty());
    EXPECT_FALSE(capture.isRunning());
    auto recorder = capture.makeFileRecorder("/tmp/zd-never-written.wav", AudioFormat{48000, 2});
    ASSERT_TRUE(recorder);
    EXPECT_FALSE((*recorder)->prepareToRecord());
    EXPECT_FALSE((*recorder)->record());
    std::remove("/tmp/zd-never-written.wav");
}

// Record streams of this process at the server.
int ownRecordStreams() {
    const std::string list = run("pactl list source-outputs");
    const std::string mine = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    int count = 0;
    for (auto at = list.find(mine); at != std::string::npos; at = list.find(mine, at + 1)) ++count;
    return count;
}

// Started while the recorder records, the capture feeds its tap from the recorder's stream;
// started before, from a stream of its own.
TEST(PulseAudioCapture, RecordsTheVirtualMicrophoneIntoAWavAndFeedsTheTap) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    for (const bool captureFirst : {false, true}) {
        SCOPED_TRACE(captureFirst ? "capture started first" : "capture started while recording");
        test::TempDir dir;
        PulseAudioCapture capture(test::sessionThreads().sound);
        auto format = capture.inputFormat();
        ASSERT_TRUE(format);
        auto made = capture.makeFileRecorder((dir / "take.wav").string(), *format);
        ASSERT_TRUE(made);
        auto recorder = *made;
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<bool> finished;
        recorder->setFinishHandler([&](bool ok) {
            std::lock_guard lock(mutex);
            finished = ok;
            cv.notify_all();
        });
        recorder->setMeteringEnabled(true);
        ASSERT_TRUE(recorder->prepareToRecord());

        std::atomic<int> buffers{0};
        std::atomic<float> loudest{0};
        ASSERT_TRUE(capture.installTap(256, [&](const float* samples, std::size_t frames) {
            EXPECT_EQ(frames, 256u);
            float peak = 0;
            for (std::size_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(samples[i]));
            if (peak > loudest) loudest = peak;
            ++buffers;
        }));
        EXPECT_FALSE(capture.installTap(256, [](const float*, std::size_t) {}));  // one tap only
        if (captureFirst) {
            ASSERT_TRUE(capture.start());
        }
        ASSERT_TRUE(recorder->record());
        ASSERT_TRUE(capture.start());
        EXPECT_TRUE(capture.isRunning());
        EXPECT_EQ(ownRecordStreams(), captureFirst ? 2 : 1);
        // A 1 kHz tone into the virtual microphone's feed.
        const std::string feed = env("ZD_VMIC_FEED_SINK", "vmic_feed");
        run("sox -n -r 48000 -c 1 " + (dir / "tone.wav").string() + " synth 0.6 sine 1000 vol 0.5");
        run("paplay --device=" + feed + " " + (dir / "tone.wav").string());
        EXPECT_TRUE(test::waitUntil([&] {
            recorder->updateMeters();
            return recorder->averagePower(0) > -60.0f;
        }, 30s)) << recorder->averagePower(0);
        EXPECT_TRUE(recorder->isRecording());
        recorder->stop();
        EXPECT_EQ(capture.isRunning(), captureFirst);  // a shared stream ends with the recording
        capture.stop();
        EXPECT_FALSE(capture.isRunning());
        EXPECT_TRUE(capture.removeTap());
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return finished.has_value(); }));
            EXPECT_TRUE(*finished);
        }
        EXPECT_GT(buffers.load(), 10);
        EXPECT_GT(loudest.load(), 0.1f);
        EXPECT_EQ(ownRecordStreams(), 0);

        SF_INFO info{};
        SNDFILE* file = sf_open((dir / "take.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        EXPECT_EQ(info.samplerate, static_cast<int>(format->sampleRate));
        EXPECT_EQ(static_cast<uint32_t>(info.channels), format->channelCount);
        EXPECT_GT(info.frames, static_cast<sf_count_t>(format->sampleRate * 0.5));
    }
}

// Gives the sound server back the default input it had when the test began.
struct DefaultInputRestore {
    PulseAudioDevices& devices;
    std::optional<std::string> uid;
    ~DefaultInputRestore() {
        if (uid) devices.setDefaultInput(*uid);
    }
};

// The pipe microphone delivers exactly what is written to it and nothing while no one writes:
// the file holds every written sample, the last ones included, which come while the recorder
// still gathers them for its next write.
TEST(PulseAudioFileRecorder, WritesEverySampleTheMicrophoneDeliveredUpToTheStop) {
    ZD_REQUIRE_SERVICE(test::hasPulse() && std::getenv("ZD_PIPE_MIC_FIFO"), "a PulseAudio server with the pipe microphone");
    PulseStateLock lock;
    test::TempDir dir;
    PulseAudioDevices devices(test::sessionThreads().sound);
    const auto originalDefault = devices.defaultInputUID();
    ASSERT_TRUE(devices.setDefaultInput("pipemic"));
    DefaultInputRestore restore{devices, originalDefault};

    PulseAudioCapture capture(test::sessionThreads().sound);
    auto format = capture.inputFormat();
    ASSERT_TRUE(format);
    ASSERT_EQ(format->sampleRate, 16000);
    auto made = capture.makeFileRecorder((dir / "take.wav").string(), *format);
    ASSERT_TRUE(made);
    auto recorder = *made;
    std::atomic<int> finished{-1};
    recorder->setFinishHandler([&](bool ok) { finished = ok; });
    ASSERT_TRUE(recorder->prepareToRecord());
    ASSERT_TRUE(recorder->record());
    // A level tap started while the recorder records shares its stream and hears each frame
    // right after the recorder took it: it tells when the last samples have arrived.
    std::atomic<std::size_t> heard{0};
    ASSERT_TRUE(capture.installTap(1, [&](const float*, std::size_t frames) { heard += frames; }));
    ASSERT_TRUE(capture.start());

    // A quarter of a second and a bit: more than two writes' worth, and a remainder.
    std::vector<int16_t> pattern(4100);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<int16_t>((i * 37) % 20000 - 9999);
    const int fifo = ::open(std::getenv("ZD_PIPE_MIC_FIFO"), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, pattern.data(), pattern.size() * 2), static_cast<ssize_t>(pattern.size() * 2));
    ::close(fifo);
    // The last samples reach the recorder without reaching the file until the stop, which is the
    // point.
    EXPECT_TRUE(test::waitUntil([&] { return heard.load() >= pattern.size(); }, 30s))
        << "the recorder received " << heard.load() << " of " << pattern.size() << " samples";
    recorder->stop();
    capture.stop();
    EXPECT_TRUE(capture.removeTap());
    test::waitUntil([&] { return finished >= 0; }, 30s);
    ASSERT_EQ(finished.load(), 1);

    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "take.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> got(static_cast<std::size_t>(info.frames));
    const sf_count_t read = sf_readf_short(file, got.data(), info.frames);
    sf_close(file);
    ASSERT_EQ(read, info.frames);
    ASSERT_EQ(got.size(), pattern.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], pattern[i], 1) << "sample " << i;
}

// A volume change that cannot be noted first is not made: the speakers stay as they are, and the
// user is told once why, naming what stands in the way. A folder where the journal belongs is
// moved aside rather than stopping the muting for good.
TEST(PulseAudioVolumes, AChangeThatCannotBeNotedIsSkippedAndTold) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const test::TempDir&)> prepare;  // answers the journal's path
        bool muted;
        std::string refusal;  // the start of what the user is told; empty for nothing
    };
    const std::vector<Case> cases{
        {"the state folder is a file",
         [](const test::TempDir& dir) {
             dir.write("state", "a file where the state folder should be");
             return dir / "state" / "volumes-to-restore.json";
         },
         false, "The speakers were not muted during this recording: {dir}/state is a file, where a folder should be"},
        {"a folder in the journal's place",
         [](const test::TempDir& dir) {
             dir.write("state/volumes-to-restore.json/notes.txt", "kept");
             return dir / "state" / "volumes-to-restore.json";
         },
         true, ""},
        {"a folder in the journal's place that cannot be moved aside",
         [](const test::TempDir& dir) {
             std::filesystem::create_directories(dir / "state" / "volumes-to-restore.json");
             std::filesystem::create_directories(dir / "state" / "volumes-to-restore.json.folder");
             for (int n = 2; n <= 100; ++n)
                 std::filesystem::create_directories(dir / "state" /
                                                     ("volumes-to-restore.json.folder-" + std::to_string(n)));
             return dir / "state" / "volumes-to-restore.json";
         },
         false,
         "The speakers were not muted during this recording: {dir}/state/volumes-to-restore.json is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            test::TempDir dir;
            const auto file = c.prepare(dir);
            run("pactl set-sink-mute @DEFAULT_SINK@ 0");
            run("pactl set-sink-volume @DEFAULT_SINK@ 40%");
            PulseAudioVolumes volumes(test::sessionThreads().sound, file);
            EXPECT_FALSE(volumes.takeRefusal());
            const auto level = volumes.outputVolume();
            ASSERT_TRUE(level);
            EXPECT_EQ(volumes.setOutputVolume(0), c.muted);
            EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), c.muted ? 0 : 40);
            const auto refusal = volumes.takeRefusal();
            if (c.refusal.empty()) {
                EXPECT_FALSE(refusal) << *refusal;
            } else {
                std::string expected = c.refusal;
                expected.replace(expected.find("{dir}"), 5, dir.path().string());
                ASSERT_TRUE(refusal);
                EXPECT_TRUE(refusal->starts_with(expected)) << *refusal;
            }
            EXPECT_FALSE(volumes.takeRefusal());
            if (c.muted) {
                ASSERT_TRUE(volumes.setOutputVolume(*level));
                EXPECT_EQ(pactlPercent("get-sink-volume @DEFAULT_SINK@"), 40);
                EXPECT_FALSE(std::filesystem::exists(file));
            }
        }();
    }
}

// A microphone removed during a recording: the sound server goes on with another source without
// a word, so the recorder tells which one recorded the rest.
TEST(PulseAudioFileRecorder, SaysWhichMicrophoneTookOverWhenOneIsRemoved) {
    ZD_REQUIRE_SERVICE(test::hasPulse(), "a PulseAudio server");
    PulseStateLock lock;
    test::TempDir dir;
    PulseAudioDevices devices(test::sessionThreads().sound);
    const auto originalDefault = devices.defaultInputUID();
    DefaultInputRestore restore{devices, originalDefault};
    HotPluggedMicrophone usb("zd_test_moved_mic");
    ASSERT_TRUE(usb.loaded());
    ASSERT_TRUE(devices.setDefaultInput("zd_test_moved_mic"));

    PulseAudioCapture capture(test::sessionThreads().sound);
    auto format = capture.inputFormat();
    ASSERT_TRUE(format);
    auto made = capture.makeFileRecorder((dir / "take.wav").string(), *format);
    ASSERT_TRUE(made);
    auto recorder = *made;
    std::atomic<int> finished{-1};
    recorder->setFinishHandler([&](bool ok) { finished = ok; });
    ASSERT_TRUE(recorder->prepareToRecord());
    ASSERT_TRUE(recorder->record());
    EXPECT_FALSE(recorder->inputMovedTo());
    // The server goes on with its default source, named as the user knows it.
    ASSERT_TRUE(originalDefault);
    ASSERT_TRUE(devices.setDefaultInput(*originalDefault));
    std::string takeover;
    for (const auto& device : devices.inputDevices().value_or(std::vector<AudioInputDevice>{}))
        if (device.uid == *originalDefault) takeover = device.name;
    ASSERT_FALSE(takeover.empty());
    usb.unplug();
    test::waitUntil([&] { return recorder->inputMovedTo() == takeover; }, 30s);
    EXPECT_EQ(recorder->inputMovedTo(), takeover);
    EXPECT_FALSE(recorder->inputWasLost());
    recorder->stop();
    test::waitUntil([&] { return finished >= 0; }, 30s);
    EXPECT_EQ(finished.load(), 1);
}

}  // namespace
}  // namespace zd
