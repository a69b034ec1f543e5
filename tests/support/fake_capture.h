#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "runtime/error.h"
#include "support/fake_file_recorder.h"

namespace zd::test {

// An audio input of the format the test sets (none: no input), whose recorders are fake file
// recorders the test can configure and reach; keeps the installed tap so the test can feed it.
class FakeCapture : public AudioCapture {
public:
    std::optional<AudioFormat> format = AudioFormat{48000, 2};
    std::vector<std::shared_ptr<FakeFileRecorder>> made;
    std::function<void(FakeFileRecorder&)> configure;  // applied to each new recorder
    TapBlock tap;
    bool running = false;
    bool server = true;  // whether the sound server answers
    int starts = 0;

    bool hasInput() override { return format.has_value(); }
    bool soundServerAvailable() override { return server; }
    std::expected<AudioFormat, Error> inputFormat() override {
        if (!format) return std::unexpected(Error(AudioCaptureError{AudioCaptureError::Kind::noInput, "No audio input is available"}));
        return *format;
    }
    std::expected<std::shared_ptr<AudioFileRecorder>, Error> makeFileRecorder(const std::string& path,
                                                                             AudioFormat f) override {
        auto recorder = std::make_shared<FakeFileRecorder>(path, f);
        if (configure) configure(*recorder);
        made.push_back(recorder);
        return recorder;
    }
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
    std::expected<void, Error> start() override {
        ++starts;
        running = true;
        return {};
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
};

}  // namespace zd::test
