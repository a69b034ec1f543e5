// zd-bench-convert IN OUT: converts one file to 16 kHz mono 16-bit WAV with the program's converter,
// so that the benchmark can time it as a whole process beside sox.
#include <cstdio>

#include "platform/audio_converter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zd-bench-convert IN OUT\n");
        return 2;
    }
    auto converted = zd::AudioConverter::shared()->convertTo16kHzMonoWav(argv[1], argv[2]);
    if (!converted) {
        std::fprintf(stderr, "%s\n", converted.error().localizedDescription().c_str());
        return 1;
    }
    return 0;
}
