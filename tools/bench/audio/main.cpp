// Measures, with the real backends:
//  1. the time from a hotkey press (an XTEST key event) to the first captured audio buffer of a
//     pre-warmed recorder, the path a dictation takes (hotkey callback, hop to the main queue,
//     volumes, microphone selection, recording start);
//  2. the conversion of 60 s of speech at 48 kHz stereo to 16 kHz mono 16-bit by our converter in
//     this process, beside the processing time of `sox -D` on the same file.
// Needs an X display, PulseAudio with a running input, espeak-ng and sox (scripts/ci-services
// provides the first two).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "bench_backends.h"
#include "engine/audio_recorder.h"
#include "engine/audio_settings.h"
#include "engine/hot_key_manager.h"
#include "engine/microphone_service.h"
#include "engine/permission_service.h"
#include "foundation/config_manager.h"
#include "platform/audio_converter.h"
#include "platform/audio_devices.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/audio/pulse_audio_volumes.h"
#include "runtime/uuid.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace zd;

namespace {

using zd::bench::median;

// Keys are observed through a trust that is always granted here: the benchmark measures the path,
// not the permission.
struct GrantedTrust : AccessibilityTrust {
    bool isTrusted(bool) override { return true; }
    bool openSettings() override { return false; }
};

int latency(const fs::path& work, int rounds) {
    auto permissions = std::make_shared<PermissionService>(std::make_shared<GrantedTrust>(),
                                                           MicrophoneAuthorization::make(), [] {}, nullptr);
    // Nothing here observes the announcements.
    auto bus = std::make_shared<zd::EventBus>();
    auto manager = std::make_shared<HotKeyManager>(
        permissions, [] { return zd::bench::sessionBackends().makeKeyEventSource(); }, bus, nullptr);
    auto defaults = std::make_shared<Settings>(work, "bench");
    auto settings = std::make_shared<AudioSettings>(std::make_shared<PulseAudioVolumes>(zd::bench::sessionThreads().sound), defaults);
    auto environment = AudioRecorder::Environment::live(
        {.capture = zd::bench::sessionBackends().makeAudioCapture(),
         .logger = nullptr,
         .config = zd::ConfigManager::shared(),
         .converter = zd::AudioConverter::make(),
         .microphones = std::make_shared<zd::MicrophoneService>(zd::bench::sessionBackends().audioDevices, bus),
         .settings = defaults});
    environment.applicationSupportDirectory = [work] { return std::optional<fs::path>(work / "support"); };
    environment.temporaryDirectory = [work] { return work; };
    environment.logger = nullptr;
    auto recorder = std::make_shared<AudioRecorder>(settings, environment);

    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Clock::time_point> firstBuffer;
    std::atomic<bool> armed{false};
    recorder->setFrequencyDataUpdateHandler([&](const std::vector<float>&) {
        if (!armed.exchange(false)) return;
        std::lock_guard lock(mutex);
        firstBuffer = Clock::now();
        cv.notify_all();
    });
    std::atomic<bool> startFailed{false};
    // The start waits for the sound server: as in the program, it runs on a queue of the
    // recorder's own, reached from the main queue.
    auto recorderQueue = TaskQueue::serial("com.zantiqdictation.bench.recorder");
    manager->addHotKey(KeyMap::keyCodeSpace, KeyMap::optionFlag, [&] {
        TaskQueue::mainLoop()->post([&] {
            armed = true;
            recorderQueue->post([&] {
                if (!recorder->startRecording()) startFailed = true;
            });
        });
    });
    TaskQueue::mainLoop()->runAndWait([&] { manager->startHotkeyMonitoring(); });
    if (!TaskQueue::mainLoop()->runAndWait([&] { return manager->isMonitoring(); })) {
        std::fprintf(stderr, "latency: no X display with RECORD and XTEST\n");
        return 1;
    }
    auto poster = zd::bench::sessionBackends().keyPoster;
    std::vector<double> samples;
    for (int round = 0; round < rounds + 1; ++round) {
        TaskQueue::mainLoop()->runAndWait([&] { recorder->preWarmAudioEngine(); });
        std::this_thread::sleep_for(150ms);
        {
            std::lock_guard lock(mutex);
            firstBuffer.reset();
        }
        poster->postKeyEvent(58, true);
        const auto pressed = Clock::now();
        poster->postKeyEvent(KeyMap::keyCodeSpace, true);
        poster->postKeyEvent(KeyMap::keyCodeSpace, false);
        poster->postKeyEvent(58, false);
        bool got;
        {
            std::unique_lock lock(mutex);
            got = cv.wait_for(lock, 3s, [&] { return firstBuffer.has_value(); });
            if (got && round > 0)  // the first round warms the connection and the caches
                samples.push_back(std::chrono::duration<double, std::milli>(*firstBuffer - pressed).count());
        }
        if (startFailed || !got) {
            std::fprintf(stderr, "latency: no audio arrived (is a PulseAudio input running?)\n");
            return 1;
        }
        std::promise<void> stopped;
        auto done = stopped.get_future();
        recorderQueue->post([&] {
            recorder->stopRecording([&](std::expected<fs::path, Error> r) {
                if (r) fs::remove(*r);
                stopped.set_value();
            });
        });
        done.wait_for(10s);
    }
    TaskQueue::mainLoop()->runAndWait([&] { manager->teardown(); });
    std::printf("hotkey press -> first captured audio buffer (pre-warmed), %zu rounds: median %.1f ms "
                "(min %.1f, max %.1f; aim < 30 ms)\n",
                samples.size(), median(samples), *std::ranges::min_element(samples), *std::ranges::max_element(samples));
    return 0;
}

// A whole process's wall time in ms, negative when it failed; what it prints is dropped.
double timedRun(const std::vector<std::string>& args) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    return zd::bench::runProcess(args, environment).ms;
}

// Our converter in this process against sox's processing time (`sox -D`: no dither, which ours does
// not do either): sox's whole run on the file less its whole run on a file of 10 ms, its start-up.
// The three alternate in every round; the input is espeak-ng's speech at 48 kHz stereo.
int conversion(const fs::path& work, int runs) {
    const fs::path input = work / "sixty-seconds.wav";
    const fs::path blip = work / "ten-milliseconds.wav";
    if (!zd::bench::writeSpeechWav(input, 60, 48000, 2) || !zd::bench::writeSpeechWav(blip, 0.01, 48000, 2)) {
        std::fprintf(stderr, "conversion: espeak-ng or sox is missing\n");
        return 1;
    }
    auto converter = AudioConverter::make();
    auto ours = [&]() -> double {
        const auto start = Clock::now();
        const auto converted = converter->convertTo16kHzMonoWav(input, work / "ours.wav");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return converted ? ms : -1;
    };
    auto sox = [&](const fs::path& file) {
        return timedRun({"sox", "-D", file.string(), "-r", "16000", "-c", "1", "-b", "16", (work / "sox.wav").string()});
    };
    if (ours() < 0 || sox(input) < 0) {  // warm-up: the file in the page cache, the libraries loaded
        std::fprintf(stderr, "conversion: ours or sox failed\n");
        return 1;
    }
    std::vector<double> mine, soxWhole, soxStart;
    for (int i = 0; i < runs; ++i) {
        mine.push_back(ours());
        soxWhole.push_back(sox(input));
        soxStart.push_back(sox(blip));
    }
    const auto [oursMin, oursMax] = std::ranges::minmax(mine);
    const auto [wholeMin, wholeMax] = std::ranges::minmax(soxWhole);
    const double soxProcessing = median(soxWhole) - median(soxStart);
    std::printf("conversion, 60 s of speech at 48 kHz stereo -> 16 kHz mono 16-bit, %d alternating rounds:\n"
                "  ours in process %.1f ms (%.1f-%.1f); sox processing %.1f ms (whole %.1f, %.1f-%.1f, less its start %.1f)"
                "; ours / sox %.2f (aim < 1)\n",
                runs, median(mine), oursMin, oursMax, soxProcessing, median(soxWhole), wholeMin, wholeMax,
                median(soxStart), median(mine) / soxProcessing);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    const fs::path work = fs::temp_directory_path() / ("zd-bench-audio-" + UUID::uuidString());
    fs::create_directories(work);
    const int convertStatus = conversion(work, 9);
    const int latencyStatus = latency(work, rounds);
    std::error_code ec;
    fs::remove_all(work, ec);
    std::fflush(stdout);
    std::_Exit(convertStatus | latencyStatus);  // the shared services' threads need no orderly end
}
