/*
 * Checks that the node exists and the bus is 0, then forwards the request to the capture; a
 * refusal or any exception becomes false.
 */
#include "engine/audio_tap_manager.h"

namespace zd {

bool AudioTapManager::installTap(AudioCapture* node, int bus, uint32_t bufferSize, const AudioFormat&,
                                 AudioCapture::TapBlock block) {
    // Only bus 0 is accepted, and the format argument is ignored.
    if (!node || bus != 0) return false;
    try {
        return node->installTap(bufferSize, std::move(block));
    } catch (...) {
        return false;
    }
}

bool AudioTapManager::removeTap(AudioCapture* node, int bus) {
    if (!node || bus != 0) return false;
    try {
        return node->removeTap();
    } catch (...) {
        return false;
    }
}

}  // namespace zd
