#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/recording_volumes.h"

namespace zd::test {

// The system volumes as three values, writing down every change asked of it ("output 0",
// "input 100") in order. A value set to none cannot be read; a percentage outside 0...100 is
// refused, as the real volumes do. As recording volumes, it answers the lines and the refusal the
// test sets.
class FakeSystemVolumes : public RecordingVolumes {
public:
    std::optional<int> output = 50, input = 30;
    std::optional<bool> muted = false;
    std::vector<std::string> sets;
    std::vector<std::string> leftovers;  // restoreVolumesOfAnEndedRun()'s lines
    std::optional<std::string> refusal;  // takeRefusal() answers it once

    std::optional<int> outputVolume() override { return output; }
    std::optional<int> inputVolume() override { return input; }
    std::optional<bool> outputMuted() override { return muted; }
    bool setOutputVolume(int percent) override { return set("output", output, percent); }
    bool setInputVolume(int percent) override { return set("input", input, percent); }
    std::vector<std::string> restoreVolumesOfAnEndedRun() override { return std::exchange(leftovers, {}); }
    std::optional<std::string> takeRefusal() override { return std::exchange(refusal, std::nullopt); }

private:
    bool set(const char* which, std::optional<int>& value, int percent) {
        sets.push_back(std::string(which) + " " + std::to_string(percent));
        if (percent < 0 || percent > 100) return false;
        value = percent;
        return true;
    }
};

}  // namespace zd::test
