/*
 * Provides hand-driven fakes of the platform interfaces that the engine's recording, hotkey,
 * permission and volume code calls; each exposes public fields that a test sets beforehand and
 * inspects afterwards. FakeKeySource instances share one Shared record that outlives them, so a
 * test can count starts and stops and see the grabbed combinations across restarts. FakeCapture
 * builds a FakeFileRecorder for each recording and keeps every one. Stopping a recorder writes a
 * real WAV and reports the finish from the global dispatch queue, so tests must wait for that
 * handler.
 */
#pragma once

// Fakes of the platform interfaces behind the hotkey, permission, volume, microphone and
// recording services, for the engine's unit tests.

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility_trust.h"
#include "platform/apple_script_executing.h"
#include "platform/audio_capture.h"
#include "platform/key_event_source.h"
#include "runtime/dispatch_queue.h"
#include "support/fake_audio_devices.h"
#include "support/fake_microphone.h"
#include "support/fake_logger.h"

namespace zd::test {

// isTrusted counts a prompt only when asked to prompt, and with grantOnPrompt set that prompt
// turns trust on before the answer is read. The atomic fields let a test change or read them
// across threads.
class FakeTrust : public AccessibilityTrust {
public:
    std::atomic<bool> trusted{false};
    std::atomic<bool> grantOnPrompt{false};
    std::atomic<int> prompts{0};
    bool isTrusted(bool prompt) override {
        if (prompt) {
            ++prompts;
            if (grantOnPrompt) trusted = true;
        }
        return trusted;
    }
    bool openSettings() override { return true; }
};

// A key source whose events the test emits by hand; it grabs what it is asked to unless the
// test has marked the combination as the desktop's.
class FakeKeySource : public KeyEventSource {
public:
    // Held by shared_ptr so the counts and grab lists outlive any one source; live names the
    // source last started and is cleared when that source is destroyed.
    struct Shared {
        std::atomic<int> starts{0}, stops{0};
        std::atomic<bool> refuse{false};
        FakeKeySource* live = nullptr;
        // Main thread: combinations (key code, modifiers) another client holds, and ours.
        std::vector<std::pair<uint16_t, uint64_t>> desktopGrabs, grabbed;
        int grabAttempts = 0;
    };
    explicit FakeKeySource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~FakeKeySource() override {
        if (shared_->live == this) shared_->live = nullptr;
    }
    // starts counts refused attempts too. With refuse set, start fails with noRecord and keeps no
    // handlers, so emit delivers nothing.
    std::expected<void, Failure> start(EventHandler onEvent, InvalidationHandler onInvalidated) override {
        ++shared_->starts;
        if (shared_->refuse) return std::unexpected(Failure::noRecord);
        onEvent_ = std::move(onEvent);
        onInvalidated_ = std::move(onInvalidated);
        running_ = true;
        shared_->live = this;
        return {};
    }
    // Only a running source adds to stops, so stopping twice counts once. Only the live source
    // empties the grab list, so stopping an older source leaves the current grabs in place.
    void stop() override {
        if (running_) ++shared_->stops;
        running_ = false;
        if (shared_->live == this) shared_->grabbed.clear();
    }
    bool isRunning() const override { return running_; }
    // Every attempt counts, refused ones included. Nothing is grabbable while stopped, and key
    // code 63 is always refused. A combination listed in desktopGrabs is reported as taken and not
    // recorded. Grabbing the same combination twice records it twice.
    Grab grabKey(uint16_t keyCode, uint64_t modifiers) override {
        ++shared_->grabAttempts;
        const std::pair combination{keyCode, modifiers};
        if (!running_ || keyCode == 63) return Grab::notGrabbable;
        if (std::ranges::find(shared_->desktopGrabs, combination) != shared_->desktopGrabs.end())
            return Grab::takenByDesktop;
        shared_->grabbed.push_back(combination);
        return Grab::grabbed;
    }
    void ungrabKey(uint16_t keyCode, uint64_t modifiers) override {
        // std::erase drops every recorded copy of the combination and does nothing if it was never
        // grabbed.
        std::erase(shared_->grabbed, std::pair{keyCode, modifiers});
    }
    // Events reach the handler only while running, so keys emitted after stop or breakConnection
    // are lost.
    void emit(int type, uint16_t keyCode, uint64_t flags, bool autorepeat = false) {
        if (running_ && onEvent_) onEvent_(KeyEvent{type, keyCode, flags, autorepeat});
    }
    // Simulates a lost connection: unlike stop, it counts no stop and leaves grabbed as it was,
    // then calls the invalidation handler.
    void breakConnection() {
        running_ = false;
        if (onInvalidated_) onInvalidated_();
    }

private:
    std::shared_ptr<Shared> shared_;
    EventHandler onEvent_;
    InvalidationHandler onInvalidated_;
    bool running_ = false;
};

// The five volume texts over three numbers, recording every text it ran.
class FakeScriptExecutor : public AppleScriptExecuting {
public:
    // Setting one of these to nullopt makes the matching read return nullopt.
    std::optional<int> output = 50, input = 30, muted = 0;
    std::vector<std::string> ran;
    std::optional<int> execute(const std::string& source) override {
        ran.push_back(source);
        if (source == "output volume of (get volume settings)") return output;
        if (source == "input volume of (get volume settings)") return input;
        if (source == "output muted of (get volume settings)") return muted;
        // 25 and 24 are the lengths of the two set prefixes, so stoi parses the number after them;
        // for example "set volume input volume 40" stores 40 and returns 0.
        if (source.starts_with("set volume output volume ")) {
            output = std::stoi(source.substr(25));
            return 0;
        }
        if (source.starts_with("set volume input volume ")) {
            input = std::stoi(source.substr(24));
            return 0;
        }
        // Any other text is still recorded in ran but returns nullopt.
        return std::nullopt;
    }
    // Keeps only the texts that change something, in the order they ran, so tests can ignore the
    // reads.
    std::vector<std::string> sets() const {
        std::vector<std::string> out;
        for (const auto& s : ran)
            if (s.starts_with("set ")) out.push_back(s);
        return out;
    }
};

// A file recorder that writes a real 48 kHz stereo WAV of `seconds` of tone when stopped, and
// delivers the finish on a worker thread like the real one.
class FakeFileRecorder : public AudioFileRecorder, public std::enable_shared_from_this<FakeFileRecorder> {
public:
    FakeFileRecorder(std::string path, AudioFormat format) : path(std::move(path)), format(format) {}
    std::string path;
    AudioFormat format;
    bool failPrepare = false, failRecord = false, finishSuccessfully = true;
    double seconds = 0.5;
    float power = -20.0f;
    std::atomic<bool> recording{false};
    std::atomic<int> meterUpdates{0};
    FinishHandler finish;

    void setFinishHandler(FinishHandler handler) override { finish = std::move(handler); }
    // A prepared recorder already has a valid zero-length WAV at path before record is called.
    bool prepareToRecord() override {
        if (failPrepare) return false;
        writeWav(0);
        return true;
    }
    bool record() override {
        if (failRecord) return false;
        recording = true;
        return true;
    }
    bool isRecording() const override { return recording; }
    // exchange makes stop act only once per recording: a second stop, or one made before record,
    // writes nothing and reports no finish. The finish runs later on the global queue, and self
    // keeps the recorder alive until it has run.
    void stop() override {
        if (!recording.exchange(false)) return;
        writeWav(seconds);
        auto self = shared_from_this();
        DispatchQueue::global()->async([self] {
            if (self->finish) self->finish(self->finishSuccessfully);
        });
    }
    void setMeteringEnabled(bool) override {}
    void updateMeters() override { ++meterUpdates; }
    float averagePower(int) const override { return power; }

    // Writes length seconds as 16-bit PCM at the format's rate and channel count; for example, 0.5
    // s at 48000 Hz stereo is 24000 frames, or 48000 interleaved floats. If the file cannot be
    // opened, nothing is written and no error is reported.
    void writeWav(double length) const {
        SF_INFO info{};
        info.samplerate = static_cast<int>(format.sampleRate);
        info.channels = static_cast<int>(format.channelCount);
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) return;
        const auto frames = static_cast<std::size_t>(format.sampleRate * length);
        std::vector<float> data(frames * format.channelCount);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 300.0f * (i / format.channelCount) / 48000.0f);
        sf_writef_float(file, data.data(), static_cast<sf_count_t>(frames));
        sf_close(file);
    }
};

class FakeCapture : public AudioCapture {
public:
    // Setting format to nullopt makes hasInput false and inputFormat fail.
    std::optional<AudioFormat> format = AudioFormat{48000, 2};
    std::vector<std::shared_ptr<FakeFileRecorder>> made;
    std::function<void(FakeFileRecorder&)> configure;  // applied to each new recorder
    TapBlock tap;
    bool running = false;
    int starts = 0;

    bool hasInput() override { return format.has_value(); }
    std::expected<AudioFormat, Error> inputFormat() override {
        if (!format) return std::unexpected(Error(GenericError{"Fake", 3, "No audio input is available"}));
        return *format;
    }
    std::expected<std::shared_ptr<AudioFileRecorder>, Error> makeFileRecorder(const std::string& path,
                                                                             AudioFormat f) override {
        auto recorder = std::make_shared<FakeFileRecorder>(path, f);
        // configure runs before the recorder is stored or returned, so settings such as
        // failPrepare apply from the first call.
        if (configure) configure(*recorder);
        made.push_back(recorder);
        return recorder;
    }
    // Only one tap can be installed at a time: a second install fails until removeTap, which
    // itself fails when no tap is installed.
    bool installTap(uint32_t, TapBlock block) override {
        if (tap) return false;
        tap = std::move(block);
        return true;
    }
    bool removeTap() override {
        if (!tap) return false;
        tap = nullptr;
        return true;
    }
    // Never fails; starts counts every call, including repeated starts while already running.
    std::expected<void, Error> start() override {
        ++starts;
        running = true;
        return {};
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
};

}  // namespace zd::test
