#pragma once

#include <functional>

namespace zd {

// The phase of a dictation that the floating indicator shows.
enum class StatusState { none = 0, recording = 1, transcribing = 2, postProcessing = 3 };

}  // namespace zd
