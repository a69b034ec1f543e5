#pragma once

#include <cstdint>

#include "platform/audio_capture.h"

namespace zd {

// Installs and removes the capture's tap, turning any failure (no capture, a refusal, an
// exception of the backend) into false.
struct AudioTapManager {
    static bool installTap(AudioCapture* node, int bus, uint32_t bufferSize, const AudioFormat& format,
                           AudioCapture::TapBlock block);
    static bool removeTap(AudioCapture* node, int bus);
};

}  // namespace zd
