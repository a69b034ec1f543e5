// The generated whisper models, loaded and run through the real whisper.cpp.
#include "support/test_models.h"

#include <gtest/gtest.h>
#include <ggml-backend.h>
#include <whisper.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace zd::test {
namespace {

void quiet(enum ggml_log_level, const char*, void*) {}

struct ContextDeleter {
    void operator()(whisper_context* c) const { whisper_free(c); }
};
using Context = std::unique_ptr<whisper_context, ContextDeleter>;

Context load(const std::filesystem::path& path) {
    whisper_log_set(quiet, nullptr);
    // The CPU back end is a module beside the test program, as it is beside the application.
    static const bool loaded = [] {
        ggml_backend_load_all_from_path(std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str());
        return true;
    }();
    (void)loaded;
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    cp.flash_attn = true;
    return Context(whisper_init_from_file_with_params(path.c_str(), cp));
}

// Three seconds at 16 kHz: a vowel-like tone with some noise, so the encoder sees real input.
std::vector<float> threeSeconds() {
    std::vector<float> pcm(3 * 16000);
    uint32_t noise = 12345;
    for (size_t i = 0; i < pcm.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        pcm[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 660 * t) +
                                    0.05 * ((noise >> 8) / 8388608.0 - 1.0));
    }
    return pcm;
}

struct Result {
    int rc = -1;
    std::string text;  // segments joined as they come
    int segments = 0;
    int languageId = -1;
};

Result transcribe(whisper_context* ctx, const std::function<void(whisper_full_params&)>& adjust) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = 2;
    p.translate = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    adjust(p);
    const auto pcm = threeSeconds();
    Result r;
    r.rc = whisper_full(ctx, p, pcm.data(), static_cast<int>(pcm.size()));
    r.segments = whisper_full_n_segments(ctx);
    for (int i = 0; i < r.segments; ++i) r.text += whisper_full_get_segment_text(ctx, i);
    r.languageId = whisper_full_lang_id(ctx);
    return r;
}

struct ScriptedCase {
    const char* name;
    const char* language;  // nullptr: detect
    const char* prompt;
    bool noTimestamps;
};

class ScriptedModel : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedModel, TranscribesToItsExactText) {
    const auto& c = GetParam();
    auto ctx = load(testModelPath("scripted.bin"));
    ASSERT_TRUE(ctx);
    const Result r = transcribe(ctx.get(), [&](whisper_full_params& p) {
        p.language = c.language;
        p.initial_prompt = c.prompt;
        p.no_timestamps = c.noTimestamps;
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.segments, 1);
    EXPECT_EQ(r.text, scriptedModelText());
    EXPECT_EQ(std::string(whisper_lang_str(r.languageId)), "en");
}

INSTANTIATE_TEST_SUITE_P(Speech, ScriptedModel,
                         ::testing::Values(ScriptedCase{"English", "en", nullptr, false},
                                           ScriptedCase{"EnglishWithPrompt", "en", " Zantiq:", false},
                                           ScriptedCase{"AutoWithPrompt", "auto", " Zantiq:", false},
                                           ScriptedCase{"NullLanguage", nullptr, " Zantiq:", false},
                                           ScriptedCase{"NoTimestamps", "auto", " Zantiq:", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Speech, ScriptedModelCanMakeAnotherLanguageWinDetection) {
    auto ctx = load(testModelPath("scripted-de.bin"));
    ASSERT_TRUE(ctx);
    const Result r = transcribe(ctx.get(), [](whisper_full_params& p) {
        p.language = "auto";
        p.initial_prompt = " Zantiq:";
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, scriptedModelText());
    EXPECT_STREQ(whisper_lang_str_full(r.languageId), "german");
}

TEST(Speech, RandomModelRunsInferenceAndEmptyModelFindsNothing) {
    auto random = load(testModelPath("random-tiny.bin"));
    ASSERT_TRUE(random);
    const Result r = transcribe(random.get(), [](whisper_full_params& p) {
        p.temperature_inc = 0;  // random weights decode garbage: one pass, bounded
        p.max_tokens = 8;
    });
    EXPECT_EQ(r.rc, 0);

    auto empty = load(testModelPath("empty.bin"));
    ASSERT_TRUE(empty);
    const Result e = transcribe(empty.get(), [](whisper_full_params&) {});
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.segments, 0);
}

// A damaged model file must never take the test process down with it, so each one is loaded in
// a child process (re-executed, not just forked: whisper.cpp's thread pools do not survive a fork).
// The table records how whisper.cpp 1.9.1 reacts to each cut, so a change of version that turns a
// clean refusal into a crash shows up here.
enum class Reaction {
    Refused = 10,
    NoSegments = 11,
    InferenceFailed = 12,
    Throws = 13,
    Transcribes = 14,
    Aborts = 99,
    // Past the hyper-parameters' end the mel filters' sizes are read from nothing: they keep what
    // the heap held where whisper.cpp made its context, so the load ends in an abort (a size
    // past any allocation) or a refusal (a small one) by chance.
    AbortsOrRefused = 98,
};

int loadAndRun(const std::filesystem::path& path) {
    auto ctx = load(path);
    if (!ctx) return static_cast<int>(Reaction::Refused);
    try {
        const Result r = transcribe(ctx.get(), [](whisper_full_params& p) { p.max_tokens = 8; });
        if (r.rc != 0) return static_cast<int>(Reaction::InferenceFailed);
        return static_cast<int>(r.segments == 0 ? Reaction::NoSegments : Reaction::Transcribes);
    } catch (const std::exception&) {
        return static_cast<int>(Reaction::Throws);
    }
}

TEST(Speech, TruncatedModelFilesAreLoadedSafelyInAChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("GGML_NO_BACKTRACE", "1", 1);  // ggml would attach a debugger to print the abort's stack
    const auto source = testModelPath("scripted.bin");
    std::ifstream in(source, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 2'000'000u);
    // Beside the models, not in a per-process folder: each death-test child re-runs this body and
    // writes the same files again, and would leave its own copies behind.
    const auto dir = testModelPath("truncated");
    std::filesystem::create_directories(dir);

    struct Cut {
        const char* where;
        size_t size;
        Reaction expected;
    };
    const Cut cuts[] = {
        {"empty file", 0, Reaction::Refused},
        {"inside the magic", 3, Reaction::Refused},
        {"inside the hyper-parameters", 30, Reaction::AbortsOrRefused},
        {"inside the mel filters", 40'000, Reaction::Throws},
        {"inside the vocabulary", 66'000, Reaction::NoSegments},
        {"inside the first tensor", 100'000, Reaction::Refused},
        {"inside the token embedding", 2'000'000, Reaction::Refused},
        {"one byte short", bytes.size() - 1, Reaction::Transcribes},  // the short read goes unnoticed
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.where);
        const auto path = dir / ("cut-" + std::to_string(cut.size) + ".bin");
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut.size));
        if (cut.expected == Reaction::Aborts) {
            EXPECT_EXIT(std::_Exit(loadAndRun(path)), ::testing::KilledBySignal(SIGABRT), "");
        } else if (cut.expected == Reaction::AbortsOrRefused) {
            const auto abortedOrRefused = [](int status) {
                return (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(Reaction::Refused));
            };
            EXPECT_EXIT(std::_Exit(loadAndRun(path)), abortedOrRefused, "");
        } else {
            EXPECT_EXIT(std::_Exit(loadAndRun(path)), ::testing::ExitedWithCode(static_cast<int>(cut.expected)), "");
        }
    }
}

// The generator is a build step: the same arguments must give the same bytes, and a text it
// cannot hold must fail without leaving a file behind.
TEST(Speech, ModelGeneratorIsDeterministicAndRejectsWhatItCannotHold) {
    const std::string tool = std::string(ZD_TEST_BUILD_DIR) + "/bin/zd-make-test-model";
    const auto dir = std::filesystem::temp_directory_path() / ("zd-modelgen-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto run = [&](const std::string& args, const std::string& out) {
        const std::string cmd = "'" + tool + "' " + args + " -o '" + (dir / out).string() + "' 2>/dev/null";
        return std::system(cmd.c_str());
    };
    auto read = [&](const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(run("random --seed 7", "a.bin"), 0);
    ASSERT_EQ(run("random --seed 7", "b.bin"), 0);
    ASSERT_EQ(run("random --seed 8", "c.bin"), 0);
    EXPECT_EQ(read("a.bin"), read("b.bin"));
    EXPECT_NE(read("a.bin"), read("c.bin"));

    std::string tooLong;
    for (int i = 0; i < 57; ++i) tooLong += (i ? " w" : "w") + std::to_string(i);
    EXPECT_NE(run("scripted --text '" + tooLong + "'", "long.bin"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "long.bin"));
    EXPECT_NE(run("scripted --text 'two  spaces'", "spaces.bin"), 0);
    EXPECT_NE(run("scripted --text 'x' --language xx", "lang.bin"), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zd::test
