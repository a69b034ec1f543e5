#pragma once

#include <filesystem>
#include <string>

namespace zd::test {

// The whisper model files generated at build time (tools/model_gen):
//   scripted.bin     always transcribes to scriptedModelText(), any audio, language found: "en"
//   scripted-de.bin  the same text, but automatic detection finds German
//   random-tiny.bin  random weights, 64-wide, 1 layer: real work, garbage text
//   random-tiny-f32.bin  the same with every tensor in 32-bit floats
//   empty.bin        no tensors: loads and never yields a segment
std::filesystem::path testModelPath(const std::string& fileName);

// The exact text scripted.bin emits.
std::string scriptedModelText();

}  // namespace zd::test
