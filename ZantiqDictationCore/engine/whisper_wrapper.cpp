#include "engine/whisper_wrapper.h"
#include "runtime/text_encoding.h"

#include <ggml-backend.h>
#include <whisper.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/thread_team_guard.h"
#include "engine/wav_layout.h"
#include "foundation/logger_protocol.h"
#include "platform/cpu_availability.h"
#include "runtime/task_queue.h"

namespace zd {

namespace {

// Every load, recognition and release runs on this one thread: whisper.cpp's thread team belongs
// to the thread that calls it, and the memory of a model comes from (and goes back to) that
// thread's malloc arena. Spread over whichever pool worker is free, each run would leave a team
// and an arena of its own behind.
// The thread lives for the run; the end of the run stops it (WhisperWrapper::endInferenceThread),
// so that no work of it runs while the process takes its libraries' static data down.
struct InferenceThread {
    std::mutex mutex;
    TaskQueuePtr queue;
};

InferenceThread& inferenceThread() {
    static auto* thread = new InferenceThread;
    return *thread;
}

TaskQueuePtr inferenceQueue() {
    InferenceThread& thread = inferenceThread();
    std::lock_guard lock(thread.mutex);
    if (!thread.queue) thread.queue = TaskQueue::dedicated("com.zantiqdictation.inference");
    return thread.queue;
}

// Hands the pages of a freed model back to the system instead of keeping them for the next load.
void returnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// glibc raises its mmap threshold to the size of the largest block it has unmapped (up to 32 MB)
// and its trim threshold to twice that. After the first model is freed, buffers of up to 32 MB
// then come from the inference thread's arena, and the free space at the top of that arena is
// kept up to 64 MB: malloc_trim gives back free blocks inside an arena but not the top of a
// thread's arena. A dictation then left 20-40 MB behind, more or less by chance. So the top is
// given back on free once it passes 4 MB, and the mmap threshold is fixed where glibc takes it
// anyway: mapping every block over 128 kB afresh made each transcription about a tenth slower with
// its page faults. The trim threshold stays well above what a transcription allocates and frees
// again for every token (between 0.75 and 1 MB): at glibc's starting 128 kB those pages went back
// at every token and were faulted in again at the next, twice a transcription's page faults and
// about a tenth of its time.
void keepAllocatorThresholdsFixed() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    });
#endif
}

}  // namespace

struct WhisperWrapper::CpuLook {
    ThreadTeamGuard::Look look;
};

struct WhisperWrapper::PreloadedContext {
    whisper_context* context;
    std::string modelPath;

    ~PreloadedContext() {
        if (context != nullptr) whisper_free(context);
    }
};

namespace {

constexpr const char* kInitialPrompt = " Zantiq:";
constexpr float kSampleScale = 1.0f / 32768.0f;

void discardLibraryLog(enum ggml_log_level, const char*, void*) {}

// The library writes its progress through one process-wide log callback (whisper's, which it also
// hands to ggml). Replacing it once is enough and never touches the process's own output.
void silenceLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(discardLibraryLog, nullptr); });
}

// The CPU back end comes as one module per instruction-set level; ggml picks the best one this
// processor runs. They lie beside the program in the build tree and in the program's own library
// folder when installed. Only those folders are searched (not the working directory, where anyone
// could leave a library).
void loadComputeBackends() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::error_code ec;
        const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        if (ec) return;
        ggml_backend_load_all_from_path(folder.c_str());
        if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr) return;
        if (folder.filename() == ZD_INSTALL_BINDIR) {
            ggml_backend_load_all_from_path((folder.parent_path() / ZD_BACKEND_SUBDIR).c_str());
        }
    });
}

// whisper.cpp aborts the process when no device can run a model; a missing back end is a failed load.
bool haveComputeBackend() {
    loadComputeBackends();
    return ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) != nullptr;
}

// White space and line breaks at both ends, Unicode's included.
std::string trimmed(const std::string& text) {
    auto spaceLengthAt = [&](std::size_t i) -> std::size_t {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        auto starts = [&](std::string_view seq) { return text.compare(i, seq.size(), seq) == 0; };
        for (std::string_view seq : {"\xC2\x85", "\xC2\xA0"}) {
            if (starts(seq)) return 2;
        }
        for (std::string_view seq : {"\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                     "\xE3\x80\x80"}) {
            if (starts(seq)) return 3;
        }
        if (starts("\xE2\x80") && i + 2 < text.size()) {
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (third >= 0x80 && third <= 0x8A) return 3;  // U+2000 to U+200A
        }
        return 0;
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = spaceLengthAt(begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character, then test it.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = spaceLengthAt(start);
        if (length == 0 || start + length != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

WhisperWrapper::WhisperWrapper(int threads, std::shared_ptr<LoggerProtocol> logger)
    : threads_(threads), logger_(std::move(logger)) {
    keepAllocatorThresholdsFixed();
    silenceLibraryLogs();
    loadComputeBackends();
}

WhisperWrapper::~WhisperWrapper() { release(preloadedCtx_.exchange(nullptr)); }

void WhisperWrapper::release(PreloadedContext* context) {
    if (context == nullptr) return;
    inferenceQueue()->post([context] {
        delete context;
        returnFreedMemory();
    });
}

bool WhisperWrapper::waitUntilIdle(std::chrono::milliseconds bound) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    inferenceQueue()->post([done] {
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->changed.wait_for(lock, bound, [&] { return done->done; });
}

bool WhisperWrapper::endInferenceThread(std::chrono::milliseconds bound) {
    if (!waitUntilIdle(bound)) return false;
    TaskQueuePtr queue;
    {
        InferenceThread& thread = inferenceThread();
        std::lock_guard lock(thread.mutex);
        queue = std::move(thread.queue);
    }
    // Idle: the queue's end joins its thread at once.
    queue.reset();
    return true;
}

void WhisperWrapper::beginCpuLook() {
    if (threads_ > 0) return;  // a fixed team needs no look
    auto look = std::make_shared<CpuLook>(CpuLook{ThreadTeamGuard::beginLook(*CpuAvailability::system())});
    std::lock_guard lock(cpuLookMutex_);
    cpuLook_ = std::move(look);
}

whisper_context* WhisperWrapper::initializeWhisperContextFromFile(const std::string& modelPath) {
    WhisperModelCheck::Verdict verdict;
    return loadContext(modelPath, verdict);
}

whisper_context* WhisperWrapper::loadContext(const std::string& modelPath, WhisperModelCheck::Verdict& verdict) {
    silenceLibraryLogs();
    verdict = WhisperModelCheck::Verdict::damaged;
    if (!haveComputeBackend()) return nullptr;  // not the file's fault: nothing is remembered
    // Taken before the file is read: should it change meanwhile, the next call sees a new version.
    const auto identity = FileSystem::identity(modelPath);
    if (!identity) return nullptr;
    {
        std::lock_guard lock(failedModelsMutex_);
        auto failed = failedModels_.find(modelPath);
        if (failed != failedModels_.end()) {
            if (failed->second.identity == *identity) {
                verdict = failed->second.verdict;
                return nullptr;
            }
            failedModels_.erase(failed);
        }
    }
    verdict = WhisperModelCheck::checkFile(modelPath);
    whisper_context* context = nullptr;
    if (verdict == WhisperModelCheck::Verdict::supported) {
        whisper_context_params params = whisper_context_default_params();
        // This build has the CPU back end only.
        params.use_gpu = false;
        params.flash_attn = true;
        try {
            context = whisper_init_from_file_with_params(modelPath.c_str(), params);
        } catch (...) {
            // The loader throws on allocation failures; the check keeps the sizes sane, but
            // memory can still run out.
            context = nullptr;
        }
        if (context == nullptr) verdict = WhisperModelCheck::Verdict::damaged;
    }
    if (context == nullptr) {
        std::lock_guard lock(failedModelsMutex_);
        failedModels_.insert_or_assign(modelPath, FailedModel{*identity, verdict});
    }
    return context;
}

namespace {

// Where the samples of a 16 kHz mono 16-bit PCM WAV lie in it, from the first bytes of the file
// and the file's size. None when it is not such a file.
struct SampleSpan {
    std::size_t offset = 0;
    std::size_t length = 0;  // bytes, even
};
std::optional<SampleSpan> findSamples(std::span<const unsigned char> head, std::uint64_t fileSize) {
    const auto layout = WavLayout::read(head);
    if (!layout || !layout->dataHeaderOffset || !layout->isSpeechPcm() || layout->dataOffset > fileSize)
        return std::nullopt;
    // A recorder stopped abruptly may leave the size unset or too large: take what is there.
    const std::uint64_t length =
        std::min<std::uint64_t>(layout->declaredDataSize, fileSize - layout->dataOffset) & ~std::uint64_t{1};
    return SampleSpan{static_cast<std::size_t>(layout->dataOffset), static_cast<std::size_t>(length)};
}

}  // namespace

double WhisperWrapper::audioDuration(const std::string& audioPath) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(audioPath, ec)) return 0;
    const auto fileSize = std::filesystem::file_size(audioPath, ec);
    if (ec) return 0;
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uintmax_t>(fileSize, WavLayout::headLimit)));
    std::ifstream in(audioPath, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) return 0;
    const auto span = findSamples(head, fileSize);
    return span ? static_cast<double>(span->length / 2) / 16000.0 : 0;
}

std::optional<std::vector<float>> WhisperWrapper::loadAudioSamples(const std::string& audioPath) {
    // The whole file in one read. Only a regular file: a directory "opens" with an absurd size and
    // a pipe would block.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(audioPath, ec)) return std::nullopt;
    std::ifstream in(audioPath, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff fileSize = in.tellg();
    if (fileSize < 0) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(fileSize));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), fileSize)) return std::nullopt;
    const auto span = findSamples(bytes, bytes.size());
    if (!span) return std::nullopt;
    std::vector<float> samples(span->length / 2);
    const unsigned char* pcm = bytes.data() + span->offset;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(static_cast<std::int16_t>(readLE16(pcm + 2 * i))) * kSampleScale;
    }
    return samples;
}

TranscriptionOutcome WhisperWrapper::performTranscriptionWithContext(whisper_context* context,
                                                                     const std::string& audioPath,
                                                                     const std::optional<std::string>& language,
                                                                     const StopRequest& stop) {
    auto samples = loadAudioSamples(audioPath);
    if (!samples) return std::unexpected(TranscriptionError(TranscriptionError::failedToLoadAudioFile));
    return inferenceQueue()->runAndWait([&] { return runInference(context, *samples, language, stop); });
}

TranscriptionOutcome WhisperWrapper::runInference(whisper_context* context, const std::vector<float>& samples,
                                                  const std::optional<std::string>& language, const StopRequest& stop) {
    if (stop && stop()) return std::unexpected(TranscriptionError(TranscriptionError::stopped));

    const bool languageGiven = language.has_value() && !language->empty();
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads_ > 0 ? threads_ : chooseTeam();
    lastTeamSize_.store(params.n_threads);
    lastTeamThrottled_.store(false);
    params.translate = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.initial_prompt = kInitialPrompt;
    params.language = languageGiven ? language->c_str() : nullptr;
    // The CPU back end asks the abort callback between the nodes of each encoder and decoder graph,
    // the language detection's included (our build of whisper.cpp hands it over, see
    // cmake/Whisper.cmake), whisper.cpp after each pass and step, and the encoder's begin callback
    // before each pass: a stop ends the recognition within one node. whisper.cpp reports a pass
    // refused at its begin as a success with what it has so far, so that refusal is noted here.
    struct Asked {
        const StopRequest* stop;
        std::atomic<bool> passRefused{false};
    } asked{&stop};
    if (stop) {
        params.abort_callback = [](void* data) { return (*static_cast<Asked*>(data)->stop)(); };
        params.abort_callback_user_data = &asked;
        params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* data) {
            auto* asked = static_cast<Asked*>(data);
            if (!(*asked->stop)()) return true;
            asked->passRefused = true;
            return false;
        };
        params.encoder_begin_callback_user_data = &asked;
    }

    lastDetectedLanguage_.store(nullptr);

    int rc;
    try {
        const ThreadTeamGuard guard(params.n_threads);
        rc = whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
        lastTeamThrottled_.store(guard.throttled());
    } catch (...) {
        // A model cut inside its vocabulary loads, then throws here (std::out_of_range).
        rc = -1;
    }
    if (lastTeamThrottled_.load()) {
        if (logger_) logger_->info("Transcription threads waited without spinning: other programs came to their CPUs");
    }
    if (asked.passRefused || (rc != 0 && stop && stop()))
        return std::unexpected(TranscriptionError(TranscriptionError::stopped));
    if (rc != 0) return std::unexpected(TranscriptionError(TranscriptionError::failedToRunInference));

    if (!languageGiven) {
        const int id = whisper_full_lang_id(context);
        if (id != -1) {
            if (const char* name = whisper_lang_str_full(id)) {
                lastDetectedLanguage_.store(std::make_shared<const std::string>(name));
            }
        }
    }

    std::string text;
    const int segments = whisper_full_n_segments(context);
    for (int i = 0; i < segments; ++i) {
        const char* segment = whisper_full_get_segment_text(context, i);
        const std::string_view piece = segment == nullptr ? std::string_view() : std::string_view(segment);
        if (isValidUTF8(piece)) {
            text.append(piece);
            text += ' ';
        } else {
            text += "[Encoding Error] ";
        }
    }
    return trimmed(text);
}

int WhisperWrapper::chooseTeam() {
    std::shared_ptr<CpuLook> begun;
    {
        std::lock_guard lock(cpuLookMutex_);
        begun = std::exchange(cpuLook_, nullptr);
    }
    const bool recent = begun && std::chrono::steady_clock::now() - begun->look.at < kLongestCpuLook;
    auto& cpus = *CpuAvailability::system();
    const auto choice = recent ? ThreadTeamGuard::chooseTeam(cpus, begun->look) : ThreadTeamGuard::chooseTeam(cpus);
    char idle[32] = "unknown";
    if (choice.idleCpus) std::snprintf(idle, sizeof idle, "%.1f", *choice.idleCpus);
    char quota[32] = "none";
    if (choice.quotaCpus) std::snprintf(quota, sizeof quota, "%.2f CPUs", *choice.quotaCpus);
    if (logger_) logger_->info("Transcription threads: " + std::to_string(choice.team) + " (" +
                              std::to_string(choice.allowedCpus) + " CPUs allowed, quota " + quota + ", " + idle +
                              " idle)");
    return choice.team;
}

TranscriptionOutcome WhisperWrapper::transcribe(const std::string& audioPath, const std::string& modelPath,
                                                const std::optional<std::string>& language, const StopRequest& stop) {
    return inferenceQueue()->runAndWait([&]() -> TranscriptionOutcome {
        WhisperModelCheck::Verdict verdict;
        whisper_context* context = loadContext(modelPath, verdict);
        if (verdict == WhisperModelCheck::Verdict::unsupportedType) {
            return std::unexpected(TranscriptionError(TranscriptionError::unsupportedModelType));
        }
        if (context == nullptr) return std::unexpected(TranscriptionError(TranscriptionError::failedToLoadModel));
        TranscriptionOutcome outcome = performTranscriptionWithContext(context, audioPath, language, stop);
        whisper_free(context);
        returnFreedMemory();
        return outcome;
    });
}

WhisperWrapper::PreloadedContext* WhisperWrapper::exchangePreloaded(PreloadedContext* next) {
    return preloadedCtx_.exchange(next);
}

void WhisperWrapper::preloadModel(const std::string& modelPath, std::function<void(bool)> completion) {
    auto self = shared_from_this();
    inferenceQueue()->post([self, modelPath, completion = std::move(completion)] {
        whisper_context* context = self->initializeWhisperContextFromFile(modelPath);
        if (context == nullptr) {
            if (completion) completion(false);
            return;
        }
        // The new context goes in first, in one step; only then is the old one freed, so no
        // transcription can take a context that is being freed.
        release(self->exchangePreloaded(new PreloadedContext{context, modelPath}));
        if (completion) completion(true);
    });
}

std::optional<TranscriptionOutcome> WhisperWrapper::transcribeWithPreloadedCtx(const std::string& audioPath,
                                                                               const std::string& modelPath,
                                                                               const std::optional<std::string>& language,
                                                                               const StopRequest& stop) {
    std::unique_ptr<PreloadedContext, void (*)(PreloadedContext*)> preloaded(exchangePreloaded(nullptr), &release);
    if (!preloaded) return std::nullopt;
    // A context loaded from another file (the user switched language since) is stale.
    std::error_code a, b;
    const auto held = std::filesystem::weakly_canonical(preloaded->modelPath, a);
    const auto asked = std::filesystem::weakly_canonical(modelPath, b);
    const bool sameFile = (a || b) ? preloaded->modelPath == modelPath : held == asked;
    if (!sameFile) return std::nullopt;
    return performTranscriptionWithContext(preloaded->context, audioPath, language, stop);
}

std::optional<std::string> WhisperWrapper::getLastDetectedLanguage() const {
    auto name = lastDetectedLanguage_.load();
    if (!name) return std::nullopt;
    return *name;
}

}  // namespace zd
