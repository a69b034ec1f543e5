// Transcription through the real whisper.cpp with the models generated at build time.
#include "engine/whisper_integration.h"
#include "engine/whisper_wrapper.h"

#include <whisper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_models.h"

namespace zd {
namespace {

namespace fs = std::filesystem;
using test::testModelPath;

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id + le32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2 == 1) out += '\0';
    return out;
}

std::string formatChunk(std::uint16_t channels = 1, std::uint32_t rate = 16000, std::uint16_t bits = 16,
                        std::size_t extra = 0) {
    std::string body = le16(1) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                       le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(bits);
    if (extra > 0) body += le16(0) + std::string(extra - 2, '\0');
    return chunk("fmt ", body);
}

// One and a half seconds of a tone: long enough for the encoder, any audio suits the scripted model.
std::string toneSamples(double seconds = 1.5) {
    std::string pcm;
    const int count = static_cast<int>(16000 * seconds);
    for (int i = 0; i < count; ++i) {
        pcm += le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.0863))));
    }
    return pcm;
}

std::string wav(const std::vector<std::string>& chunks) {
    std::string body = "WAVE";
    for (const auto& c : chunks) body += c;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string plainWav() { return wav({formatChunk(), chunk("data", toneSamples())}); }

class WhisperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(testModelPath("scripted.bin"))) << "build the zd_test_models target";
        audio = dir.write("speech.wav", plainWav()).string();
        scripted = testModelPath("scripted.bin").string();
        scriptedGerman = testModelPath("scripted-de.bin").string();
        text = test::scriptedModelText();
    }

    test::TempDir dir;
    std::string audio, scripted, scriptedGerman, text;
};

// ---------------------------------------------------------------------------------------------
// The bridge

TEST_F(WhisperTest, TranscribesAWavToTheScriptedText) {
    auto wrapper = std::make_shared<WhisperWrapper>();
    EXPECT_EQ(wrapper->transcribe(audio, scripted, "en"), text);
    EXPECT_EQ(wrapper->getLastDetectedLanguage(), std::nullopt);

    EXPECT_EQ(wrapper->transcribe(audio, scriptedGerman, std::nullopt), text);
    EXPECT_EQ(wrapper->getLastDetectedLanguage(), "german");
    EXPECT_EQ(wrapper->transcribe(audio, scripted, ""), text);
    EXPECT_EQ(wrapper->getLastDetectedLanguage(), "english");

    // A given language clears what an earlier detection stored.
    EXPECT_EQ(wrapper->transcribe(audio, scripted, "de"), text);
    EXPECT_EQ(wrapper->getLastDetectedLanguage(), std::nullopt);
}

TEST_F(WhisperTest, WavFilesAreReadByTheirChunks) {
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
    };
    std::string unsetSize = wav({formatChunk()}) + "data" + le32(0xFFFFFFFF) + toneSamples();
    const Case cases[] = {
        {"list chunk first, odd-sized junk, long fmt",
         wav({chunk("LIST", "INFOISFT\x05\0\0\0zd-t"), chunk("JUNK", "abc"), formatChunk(1, 16000, 16, 4),
              chunk("data", toneSamples())}),
         true},
        {"data size left unset by a stopped recorder", unsetSize, true},
        {"no data chunk", wav({formatChunk()}), false},
        {"data before fmt", wav({chunk("data", toneSamples()), formatChunk()}), false},
        {"stereo", wav({formatChunk(2), chunk("data", toneSamples())}), false},
        {"44.1 kHz", wav({formatChunk(1, 44100), chunk("data", toneSamples())}), false},
        {"8-bit", wav({formatChunk(1, 16000, 8), chunk("data", toneSamples())}), false},
        {"not RIFF", "RIFX" + plainWav().substr(4), false},
        {"header cut short", plainWav().substr(0, 30), false},
        {"empty", "", false},
    };
    auto wrapper = std::make_shared<WhisperWrapper>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            const auto path = dir.write("case.wav", c.bytes).string();
            auto outcome = wrapper->transcribe(path, scripted, "en");
            if (c.readable) {
                EXPECT_EQ(outcome, text) << c.name;
            } else {
                ASSERT_FALSE(outcome.has_value()) << c.name;
                EXPECT_EQ(outcome.error().code(), TranscriptionError::failedToLoadAudioFile) << c.name;
            }
        }();
    }
    fs::create_directory(dir / "folder.wav");
    for (const auto& path : {dir / "missing.wav", dir / "folder.wav"}) {
        auto outcome = wrapper->transcribe(path.string(), scripted, "en");
        ASSERT_FALSE(outcome.has_value()) << path;
        EXPECT_EQ(outcome.error(), TranscriptionError(TranscriptionError::failedToLoadAudioFile)) << path;
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void putLE32(std::string& bytes, std::size_t offset, std::int32_t value) {
    bytes.replace(offset, 4, le32(static_cast<std::uint32_t>(value)));
}

std::int32_t getLE32(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

TEST_F(WhisperTest, DamagedModelFilesFailWithoutTakingTheProcessDown) {
    const std::string model = readFile(scripted);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A model cut anywhere is refused before whisper.cpp reads it: the library would load a file
    // cut inside its filters or vocabulary and throw in the middle of the next transcription, and
    // one cut right after the vocabulary would load as a model that never hears anything.
    const Case cases[] = {
        {"empty", ""},
        {"text", "this is not a model\n"},
        {"cut inside the header", model.substr(0, 30)},
        {"cut inside the mel filters", model.substr(0, 20000)},
        {"cut inside the vocabulary", model.substr(0, 64500)},
        {"cut after the vocabulary", model.substr(0, 66000)},
        {"cut inside the tensors", model.substr(0, model.size() / 2)},
        {"cut inside the last tensor", model.substr(0, model.size() - 1)},
        {"trailing bytes", model + "more"},
    };
    auto wrapper = std::make_shared<WhisperWrapper>();
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            const auto path = dir.write("model-" + std::to_string(index++) + ".bin", c.bytes).string();
            auto outcome = wrapper->transcribe(audio, path, "en");
            ASSERT_FALSE(outcome.has_value()) << c.name << ": " << *outcome;
            EXPECT_EQ(outcome.error().code(), TranscriptionError::failedToLoadModel) << c.name;
        }();
    }
    // All 32-bit floats would abort inside ggml: refused from its header, by both load paths.
    const auto f32 = testModelPath("random-tiny-f32.bin").string();
    auto outcome = wrapper->transcribe(audio, f32, "en");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code(), TranscriptionError::unsupportedModelType);
    EXPECT_EQ(outcome.error().userMessage(), "Unsupported model type");
    EXPECT_EQ(wrapper->initializeWhisperContextFromFile(f32), nullptr);
    // The generated models of every kind still load.
    for (const char* name : {"scripted.bin", "random-tiny.bin"}) {
        whisper_context* context = wrapper->initializeWhisperContextFromFile(testModelPath(name).string());
        EXPECT_NE(context, nullptr) << name;
        if (context) whisper_free(context);
    }
}

// Each header word whisper.cpp acts on, set to zero, negative and huge values, one at a time: the
// load fails with the model error and the process lives on (unchecked, a zero head count divides
// by zero, a negative width asserts, a zero FFT size reads out of bounds).
TEST_F(WhisperTest, EveryHeaderFieldOutOfRangeFailsTheLoad) {
    const std::string model = readFile(scripted);
    // Offsets: the magic, eleven hyper-parameters, the filter bank's two sizes and its floats,
    // the vocabulary's count and entries, then the first tensor's record.
    const char* const hyperParameters[] = {"n_vocab",     "n_audio_ctx",  "n_audio_state", "n_audio_head",
                                           "n_audio_layer", "n_text_ctx", "n_text_state",  "n_text_head",
                                           "n_text_layer", "n_mels",      "ftype"};
    std::vector<std::pair<std::string, std::size_t>> fields;
    for (std::size_t i = 0; i < std::size(hyperParameters); ++i) fields.emplace_back(hyperParameters[i], 4 + 4 * i);
    fields.emplace_back("filter n_mel", 48);
    fields.emplace_back("filter n_fft", 52);
    const std::size_t vocabulary = 56 + std::size_t{80} * 201 * 4;
    fields.emplace_back("vocabulary size", vocabulary);
    std::size_t offset = vocabulary + 4;
    for (std::int32_t i = 0, n = getLE32(model, vocabulary); i < n; ++i) {
        if (i == 0) fields.emplace_back("first token's length", offset);
        offset += 4 + static_cast<std::size_t>(getLE32(model, offset));
    }
    fields.emplace_back("tensor dimensions", offset);
    fields.emplace_back("tensor name length", offset + 4);
    fields.emplace_back("tensor type", offset + 8);
    fields.emplace_back("tensor extent", offset + 12);

    auto wrapper = std::make_shared<WhisperWrapper>();
    int index = 0;
    for (const auto& [field, at] : fields) {
        for (std::int32_t value : {0, -1, INT32_MIN, 1 << 20, INT32_MAX}) {
            // An empty token is allowed, and the first tensor is stored as 32-bit floats (type 0).
            if (value == 0 && field == "first token's length") continue;
            if (value == getLE32(model, at)) continue;
            std::string bytes = model;
            putLE32(bytes, at, value);
            const std::string label = field + " = " + std::to_string(value);
            const auto path = dir.write("model-" + std::to_string(index++) + ".bin", bytes).string();

            auto outcome = wrapper->transcribe(audio, path, "en");
            ASSERT_FALSE(outcome.has_value()) << label << ": " << *outcome;
            // (ftype 0 claims 32-bit floats over 16-bit tensors: damaged, not merely unsupported.)
            EXPECT_EQ(outcome.error().code(), TranscriptionError::failedToLoadModel) << label;

            std::promise<bool> loaded;
            wrapper->preloadModel(path, [&](bool ok) { loaded.set_value(ok); });
            EXPECT_FALSE(loaded.get_future().get()) << label;
            std::filesystem::remove(path);
        }
    }
    EXPECT_FALSE(wrapper->hasPreloadedContext());
}

// whisper.cpp keeps about a model's size of memory from every failed load, so a file that failed
// is not handed to it again until the file changes.
TEST_F(WhisperTest, AModelThatFailedIsNotLoadedAgainUntilItChanges) {
    // Well formed for the check, refused by the loader: a tensor it does not know.
    std::string model = readFile(scripted);
    const auto name = model.find("encoder.positional_embedding");
    ASSERT_NE(name, std::string::npos);
    std::string unknownTensor = model;
    unknownTensor[name] = 'X';
    const auto path = dir.write("model.bin", unknownTensor).string();

    // Made first: the wrapper silences the library's log once per process, and the count below
    // listens to that same log.
    auto wrapper = std::make_shared<WhisperWrapper>();
    static std::atomic<int> loads{0};
    loads = 0;
    whisper_log_set(
        [](ggml_log_level, const char* text, void*) {
            if (std::string_view(text).find("whisper_model_load: loading model") != std::string_view::npos) ++loads;
        },
        nullptr);
    struct RestoreSilence {
        ~RestoreSilence() { whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr); }
    } restore;

    for (int attempt = 0; attempt < 3; ++attempt) {
        auto outcome = wrapper->transcribe(audio, path, "en");
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().code(), TranscriptionError::failedToLoadModel);
    }
    std::promise<bool> preloaded;
    wrapper->preloadModel(path, [&](bool ok) { preloaded.set_value(ok); });
    EXPECT_FALSE(preloaded.get_future().get());
    EXPECT_EQ(loads, 1);

    // Replaced by a sound download: loaded again, and it works.
    std::filesystem::rename(dir.write("model.download", model), path);
    EXPECT_EQ(wrapper->transcribe(audio, path, "en"), text);
    EXPECT_EQ(loads, 2);
}

// A stop asked for in the middle of a recognition ends it between two steps of the network (the
// engine asks all along, so it is asked again after the first yes), and the engine serves the next
// transcription as usual. The recording's length comes from its header alone.
TEST_F(WhisperTest, AStopEndsTheRecognitionAndTheEngineGoesOn) {
    auto wrapper = std::make_shared<WhisperWrapper>();
    std::atomic<int> asked{0};
    const StopRequest stopAtOnce = [&] { return ++asked > 0; };
    const StopRequest stopAtThePass = [&] { return ++asked > 1; };  // refused at the first pass's begin
    const StopRequest stopMidway = [&] { return ++asked > 3; };
    for (const auto* stop : {&stopAtOnce, &stopAtThePass, &stopMidway}) {
        asked = 0;
        const auto outcome = wrapper->transcribe(audio, scripted, "en", *stop);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().code(), TranscriptionError::stopped);
        EXPECT_GE(asked.load(), 1);
    }
    EXPECT_GT(asked.load(), 3);  // the recognition had begun and was asked between its steps
    EXPECT_EQ(wrapper->transcribe(audio, scripted, "en", [] { return false; }), text);

    // A stop inside the first encoder pass (the language detection's, without a language) ends it
    // there, no pass is completed, and the same context then recognises the audio in full.
    whisper_context* context = wrapper->initializeWhisperContextFromFile(scripted);
    ASSERT_NE(context, nullptr);
    const StopRequest stopInThePass = [&] { return ++asked > 2; };  // asked first before the run
    for (const auto& language : {std::optional<std::string>("en"), std::optional<std::string>()}) {
        asked = 0;
        const auto cut = wrapper->performTranscriptionWithContext(context, audio, language, stopInThePass);
        ASSERT_FALSE(cut.has_value());
        EXPECT_EQ(cut.error().code(), TranscriptionError::stopped);
        const std::unique_ptr<whisper_timings> timings(whisper_get_timings(context));
        ASSERT_TRUE(timings);
        EXPECT_EQ(timings->encode_ms, 0.0f)
            << "an encoder pass ran to its end before the stop was heard, language " << language.value_or("detected");
    }
    EXPECT_EQ(wrapper->performTranscriptionWithContext(context, audio, "en"), text);
    whisper_free(context);
    const auto samples = WhisperWrapper::loadAudioSamples(audio);
    ASSERT_TRUE(samples);
    EXPECT_DOUBLE_EQ(WhisperWrapper::audioDuration(audio), static_cast<double>(samples->size()) / 16000.0);
    EXPECT_EQ(WhisperWrapper::audioDuration(scripted), 0.0);
}

TEST_F(WhisperTest, APreloadedContextServesOneTranscriptionOfItsOwnModel) {
    auto wrapper = std::make_shared<WhisperWrapper>();
    auto preload = [&](const std::string& path) {
        std::promise<bool> done;
        wrapper->preloadModel(path, [&](bool ok) { done.set_value(ok); });
        return done.get_future().get();
    };
    EXPECT_FALSE(wrapper->transcribeWithPreloadedCtx(audio, scripted, "en").has_value());

    ASSERT_TRUE(preload(scripted));
    ASSERT_TRUE(preload(scripted));  // replaces the first, which is freed
    EXPECT_FALSE(preload((dir / "missing.bin").string()));
    EXPECT_TRUE(wrapper->hasPreloadedContext()) << "a failed preload keeps the loaded context";

    auto first = wrapper->transcribeWithPreloadedCtx(audio, scripted, "en");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, text);
    EXPECT_FALSE(wrapper->transcribeWithPreloadedCtx(audio, scripted, "en").has_value());

    // A context of another model file is not used, and not kept.
    ASSERT_TRUE(preload(scriptedGerman));
    EXPECT_FALSE(wrapper->transcribeWithPreloadedCtx(audio, scripted, "en").has_value());
    EXPECT_FALSE(wrapper->hasPreloadedContext());
}

// The end of the run waits for the model's release and ends the transcription thread; an engine
// used after it (a test process, a later run in the same process) gets a thread anew.
TEST_F(WhisperTest, TheEndOfTheRunEndsTheThreadAfterTheReleaseAndALaterUseStartsAnother) {
    auto wrapper = std::make_shared<WhisperWrapper>();
    std::promise<bool> loaded;
    wrapper->preloadModel(scripted, [&](bool ok) { loaded.set_value(ok); });
    ASSERT_TRUE(loaded.get_future().get());
    wrapper.reset();  // its model is released on the transcription thread
    EXPECT_TRUE(WhisperWrapper::endInferenceThread(std::chrono::seconds(30)));

    auto later = std::make_shared<WhisperWrapper>();
    const auto outcome = later->transcribe(audio, scripted, "en");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, text);
    EXPECT_TRUE(WhisperWrapper::endInferenceThread(std::chrono::seconds(30)));
}

// ---------------------------------------------------------------------------------------------
// The integration

// The real bridge, counting which load path each transcription took; its preload can be held back.
class ObservedWrapper : public WhisperWrapper {
public:
    TranscriptionOutcome transcribe(const std::string& audioPath, const std::string& modelPath,
                                    const std::optional<std::string>& language, const StopRequest& stop) override {
        ++directLoads;
        lastLanguage = language;
        if (fixedText) return *fixedText;
        return WhisperWrapper::transcribe(audioPath, modelPath, language, stop);
    }
    std::optional<TranscriptionOutcome> transcribeWithPreloadedCtx(const std::string& audioPath,
                                                                   const std::string& modelPath,
                                                                   const std::optional<std::string>& language,
                                                                   const StopRequest& stop) override {
        auto outcome = WhisperWrapper::transcribeWithPreloadedCtx(audioPath, modelPath, language, stop);
        if (outcome) ++preloadedRuns;
        return outcome;
    }
    void preloadModel(const std::string& modelPath, std::function<void(bool)> completion) override {
        ++preloads;
        if (!held) return WhisperWrapper::preloadModel(modelPath, std::move(completion));
        std::lock_guard lock(mutex);
        heldPreloads.emplace_back(modelPath, std::move(completion));
    }
    void release() {
        std::vector<std::pair<std::string, std::function<void(bool)>>> pending;
        {
            std::lock_guard lock(mutex);
            held = false;
            pending.swap(heldPreloads);
        }
        for (auto& [path, completion] : pending) WhisperWrapper::preloadModel(path, std::move(completion));
    }

    std::atomic<int> directLoads{0}, preloadedRuns{0}, preloads{0};
    std::optional<std::string> lastLanguage;
    std::optional<std::string> fixedText;
    std::atomic<bool> held{false};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::function<void(bool)>>> heldPreloads;
};

class WhisperIntegrationTest : public WhisperTest {
protected:
    std::shared_ptr<ObservedWrapper> wrapper = std::make_shared<ObservedWrapper>();
    std::shared_ptr<WhisperIntegration> integration = std::make_shared<WhisperIntegration>(wrapper, 30.0, Logger::shared());
};

TEST_F(WhisperIntegrationTest, WithoutAPreloadTheModelIsLoadedDirectly) {
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, "en"), text);
    EXPECT_EQ(wrapper->directLoads, 1);
    EXPECT_EQ(wrapper->preloadedRuns, 0);
}

TEST_F(WhisperIntegrationTest, APreloadIsUsedOnceThenTheModelIsLoadedAgain) {
    integration->preloadModel(scripted);
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, std::nullopt), text);
    EXPECT_EQ(wrapper->preloadedRuns, 1);
    EXPECT_EQ(wrapper->directLoads, 0);
    EXPECT_EQ(integration->getLastDetectedLanguage(), "english");

    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, "en"), text);
    EXPECT_EQ(wrapper->preloadedRuns, 1);
    EXPECT_EQ(wrapper->directLoads, 1);
}

TEST_F(WhisperIntegrationTest, ASecondPreloadWhileLoadingIsDropped) {
    integration->preloadModel(scripted);
    integration->preloadModel(scriptedGerman);
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, std::nullopt), text);
    EXPECT_EQ(wrapper->preloads, 1);
    EXPECT_EQ(wrapper->preloadedRuns, 1);
    EXPECT_EQ(integration->getLastDetectedLanguage(), "english");
}

TEST_F(WhisperIntegrationTest, APreloadOfAnotherModelIsNotUsed) {
    integration->preloadModel(scripted);
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scriptedGerman, std::nullopt), text);
    EXPECT_EQ(wrapper->preloadedRuns, 0);
    EXPECT_EQ(wrapper->directLoads, 1);
    EXPECT_EQ(integration->getLastDetectedLanguage(), "german");
}

TEST_F(WhisperIntegrationTest, ASlowPreloadTimesOutAndServesTheNextTranscription) {
    test::LogCapture logs;
    integration = std::make_shared<WhisperIntegration>(wrapper, 0.05, Logger::shared());
    wrapper->held = true;
    integration->preloadModel(scripted);
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, "en"), text);
    EXPECT_TRUE(logs.contains("Preload wait timed out. Loading model synchronously."));
    EXPECT_EQ(wrapper->directLoads, 1);

    wrapper->release();
    integration = std::make_shared<WhisperIntegration>(wrapper, 30.0, Logger::shared());  // same wrapper, fresh flags
    integration->preloadModel(scripted);
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, "en"), text);
    EXPECT_EQ(wrapper->preloadedRuns, 1);
}

TEST_F(WhisperIntegrationTest, AFailedPreloadLeavesADirectLoadThatReportsTheFailure) {
    test::LogCapture logs;
    const auto bad = dir.write("bad.bin", "not a model").string();
    integration->preloadModel(bad);
    auto outcome = integration->transcribeUsingPreload(audio, bad, "en");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), TranscriptionError(TranscriptionError::failedToLoadModel));
    EXPECT_EQ(wrapper->directLoads, 1);
    EXPECT_TRUE(logs.contains("Error: Failed to load model"));

    // The integration is idle again: a good model preloads and is used.
    integration->preloadModel(scripted);
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, "en"), text);
    EXPECT_EQ(wrapper->preloadedRuns, 1);
}

TEST_F(WhisperIntegrationTest, CheckedTranscriptionRejectsBadInputs) {
    test::LogCapture logs;
    const auto mp3 = dir.write("speech.mp3", plainWav()).string();
    const auto missingAudio = (dir / "none.wav").string();
    const auto missingModel = (dir / "none.bin").string();
    struct Case {
        std::string audio, model;
        TranscriptionError error;
    };
    const Case cases[] = {
        {missingAudio, scripted, {TranscriptionError::audioFileNotFound, missingAudio}},
        {mp3, scripted, {TranscriptionError::invalidAudioFile, mp3}},
        {audio, missingModel, {TranscriptionError::modelFileNotFound, missingModel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio + " with " + c.model);
        [&] {
            auto outcome = integration->transcribe(c.audio, c.model, "en");
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), c.error);
            EXPECT_TRUE(logs.contains(c.error.logMessage())) << c.error.logMessage();
        }();
    }
    EXPECT_EQ(cases[0].error.logMessage(), "Error: Audio file not found at path: " + missingAudio);
    EXPECT_EQ(wrapper->directLoads, 0);

    const auto upper = dir.write("SPEECH.WAV", plainWav()).string();
    EXPECT_EQ(integration->transcribe(upper, scripted, "en"), text);
}

TEST_F(WhisperIntegrationTest, LanguageCodesAreTwoLetters) {
    test::LogCapture logs;
    struct Case {
        std::optional<std::string> given, passed;
        bool warned;
    };
    const Case cases[] = {
        {"en", "en", false},
        {"EN", "EN", false},
        {std::nullopt, std::nullopt, false},
        {"english", std::nullopt, true},
        {"e1", std::nullopt, true},
        {"", std::nullopt, true},
    };
    wrapper->fixedText = "words";
    for (const auto& c : cases) {
        logs.clear();
        EXPECT_EQ(integration->transcribe(audio, scripted, c.given), "words");
        EXPECT_EQ(wrapper->lastLanguage, c.passed) << c.given.value_or("(none)");
        EXPECT_EQ(logs.contains("Warning: Invalid language code provided: " + c.given.value_or("") +
                                ". Falling back to auto-detection."),
                  c.warned)
            << c.given.value_or("(none)");
    }
}

TEST_F(WhisperIntegrationTest, DoubleSpacesAreHalvedInOnePass) {
    wrapper->fixedText = "a    b   c  d e";
    EXPECT_EQ(integration->transcribe(audio, scripted, "en"), "a  b  c d e");
    EXPECT_EQ(integration->transcribeUsingPreload(audio, scripted, "en"), "a  b  c d e");
}

}  // namespace
}  // namespace zd
