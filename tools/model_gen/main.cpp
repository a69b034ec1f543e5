// zd-make-test-model: writes whisper model files for the tests (see whisper_model_generator.h).
#include "whisper_model_generator.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

// Printed for an unknown argument or when the mode or -o is missing, and always followed by exit
// status 2.
void usage() {
    std::fputs(
        "usage: zd-make-test-model random|empty|scripted -o FILE [options]\n"
        "  --state N      audio and text state width (default 64)\n"
        "  --heads N      attention heads (default 1)\n"
        "  --layers N     encoder and decoder layers (default 1)\n"
        "  --tiny         the tiny model's dimensions (state 384, 6 heads, 4 layers)\n"
        "  --f32          store every tensor as 32-bit floats (ftype 0)\n"
        "  --seed N       random mode's seed (default 1)\n"
        "  --text TEXT    scripted mode: the words the model emits\n"
        "  --language XX  scripted mode: the language automatic detection finds (default en)\n",
        stderr);
}

// Accepts only a whole base-10 number from 1 to 4096 and otherwise ends the process with status 2:
// "64" gives 64, while "", "64x", "0" and "99999" are refused, because end must reach the
// terminator and v must lie within bounds.
int number(std::string_view option, const char* value) {
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || v <= 0 || v > 4096) {
        std::fprintf(stderr, "zd-make-test-model: %.*s needs a positive number\n", int(option.size()), option.data());
        std::exit(2);
    }
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    using zd::WhisperModelGenerator;
    WhisperModelGenerator::Options options;
    std::string out;
    bool haveMode = false;
    // Arguments are read left to right, and later ones overwrite earlier ones: "--state 128
    // --tiny" ends with state 384, while "--tiny --state 128" keeps 128, and a repeated mode word
    // replaces the previous one.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument as this option's value and moves i past it, so the loop does not
        // read the value as an option; an option at the end with nothing after it exits with
        // status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zd-make-test-model: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "random" || a == "empty" || a == "scripted") {
            options.mode = a == "random"  ? WhisperModelGenerator::Mode::Random
                           : a == "empty" ? WhisperModelGenerator::Mode::Empty
                                          : WhisperModelGenerator::Mode::Scripted;
            haveMode = true;
        } else if (a == "-o") {
            out = value();
        } else if (a == "--state") {
            options.state = number(a, value());
        } else if (a == "--heads") {
            options.heads = number(a, value());
        } else if (a == "--layers") {
            options.layers = number(a, value());
        } else if (a == "--tiny") {
            options.state = 384;
            options.heads = 6;
            options.layers = 4;
        } else if (a == "--f32") {
            options.allF32 = true;
        } else if (a == "--seed") {
            // The seed goes through number, so only seeds from 1 to 4096 can be given here.
            options.seed = static_cast<uint64_t>(number(a, value()));
        } else if (a == "--text") {
            options.text = value();
        } else if (a == "--language") {
            options.language = value();
        } else {
            usage();
            return 2;
        }
    }
    if (!haveMode || out.empty()) {
        usage();
        return 2;
    }
    // write throws on bad options or a failed write; the file at out is then removed, so no
    // half-written model is left behind for the tests.
    try {
        WhisperModelGenerator(options).write(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zd-make-test-model: %s\n", e.what());
        std::remove(out.c_str());
        return 1;
    }
    return 0;
}
