#pragma once

#include <optional>

namespace zd {

// The desktop's output and input volumes in percent of the normal level (0 to 100), and whether
// the output is muted. A read answers none when the sound server cannot tell; a set answers false
// when the change was not made (a percentage outside 0...100 included). The calls wait on the
// sound server: any thread but the main one.
class SystemVolumes {
public:
    virtual ~SystemVolumes() = default;
    virtual std::optional<int> outputVolume() = 0;
    virtual bool setOutputVolume(int percent) = 0;
    virtual std::optional<int> inputVolume() = 0;
    virtual bool setInputVolume(int percent) = 0;
    virtual std::optional<bool> outputMuted() = 0;
};

}  // namespace zd
