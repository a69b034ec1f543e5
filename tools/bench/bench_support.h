#pragma once

// Helpers the benchmarks share: the median of their rounds and a test WAV to transcribe.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace zd::bench {

// NaN when there is no value.
inline double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A 16 kHz mono 16-bit WAV of `seconds`: a 220 Hz tone with a little noise, so the encoder sees
// real input.
inline void writeWav(const std::filesystem::path& path, double seconds) {
    const auto samples = static_cast<std::uint32_t>(16000 * seconds);
    auto le32 = [](std::ofstream& out, std::uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto le16 = [](std::ofstream& out, std::uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    le32(out, 36 + samples * 2);
    out << "WAVEfmt ";
    le32(out, 16);
    le16(out, 1);
    le16(out, 1);
    le32(out, 16000);
    le32(out, 32000);
    le16(out, 2);
    le16(out, 16);
    out << "data";
    le32(out, samples * 2);
    std::uint32_t noise = 1;
    for (std::uint32_t i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = i / 16000.0;
        const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.05 * ((noise >> 8) / 8388608.0 - 1.0);
        le16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
    }
}

}  // namespace zd::bench
