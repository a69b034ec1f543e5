// Whisper model files as the model check reads them before whisper.cpp may: any bytes must end in
// a verdict, never a crash, a read past the input or an absurd allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/whisper_model_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zd::WhisperModelCheck::checkBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
