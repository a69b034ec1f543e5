#pragma once

#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_converter.h"
#include "runtime/error.h"

namespace zd::test {

// A converter that records each (input, output) it is given and copies the input unchanged, or,
// with a `failure` set, leaves a partial output behind and reports that failure.
class FakeAudioConverter : public AudioConverter {
public:
    std::optional<Error> failure;
    std::vector<std::pair<std::string, std::string>> calls;

    std::expected<void, Error> convertTo16kHzMonoWav(const std::string& inputPath,
                                                     const std::string& outputPath) override {
        calls.emplace_back(inputPath, outputPath);
        if (failure) {
            std::ofstream(outputPath) << "half";
            return std::unexpected(*failure);
        }
        std::error_code ec;
        std::filesystem::copy_file(inputPath, outputPath, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(Error(SystemError{ec, ec.message()}));
        return {};
    }
};

}  // namespace zd::test
