#include "engine/completion_service.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <future>
#include <mutex>
#include <optional>

#include "engine/clipboard_context_service.h"
#include "runtime/call_budget.h"
#include "runtime/thread_assert.h"

namespace zd {

namespace {

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The trigger word as the speech model writes it: "Zantiq" and the ways it is misheard (a first
// sound of z, s, x, sh or ts; "an" or "am"; a t-syllable ending in a k sound), as one word or as two
// parts separated by spaces or hyphens.
constexpr const char* kTriggerPattern = R"(
    \b
    (?: z | s | x | sh | ts | tz )
    a [nm]
    [\s\-]*
    t (?: i | ee | ea | ie | y | e )
    (?: que | ck | k | q | c )
    \b
)";

const icu::RegexPattern& triggerPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(kTriggerPattern), UREGEX_CASE_INSENSITIVE | UREGEX_COMMENTS, parseError,
            status));
        if (U_FAILURE(status)) std::abort();  // a fixed pattern: only a programming error gets here
        return compiled;
    }();
    return *pattern;
}

const icu::RegexPattern& whiteSpacePattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString(u"\\s+"), 0, parseError, status));
        if (U_FAILURE(status)) std::abort();
        return compiled;
    }();
    return *pattern;
}

bool isWhiteSpaceOrNewline(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85; }

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && isWhiteSpaceOrNewline(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isWhiteSpaceOrNewline(text.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

// Every run of white space becomes one space, then both ends are trimmed.
icu::UnicodeString normalized(const std::string& transcription) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(transcription);
    std::unique_ptr<icu::RegexMatcher> matcher(whiteSpacePattern().matcher(text, status));
    if (U_FAILURE(status)) return trimmed(text);
    const icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(u" "), status);
    return trimmed(U_FAILURE(status) ? text : replaced);
}

// The range of the trigger word when the text starts with it.
std::optional<std::pair<int32_t, int32_t>> leadingTrigger(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(triggerPattern().matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status) || start != 0) return std::nullopt;
    return std::make_pair(start, end);
}

// Removes the trigger, drops everything before the first letter and capitalises that letter.
icu::UnicodeString instructionsAfterTrigger(const icu::UnicodeString& text, std::pair<int32_t, int32_t> range) {
    icu::UnicodeString rest(text);
    rest.remove(range.first, range.second - range.first);
    int32_t i = 0;
    while (i < rest.length() && !u_isalpha(rest.char32At(i))) i = rest.moveIndex32(i, 1);
    if (i >= rest.length()) return {};
    const int32_t letterEnd = rest.moveIndex32(i, 1);
    icu::UnicodeString letter(rest, i, letterEnd - i);
    letter.toUpper();
    return letter + icu::UnicodeString(rest, letterEnd);
}

}  // namespace

std::string CompletionService::CompletionError::errorDescription() const {
    switch (value_) {
    case invalidTranscription: return "The transcription is invalid or empty";
    case processingFailed: return "Failed to process the completion request";
    }
    return {};
}

std::string CompletionService::CompletionError::plainDescription() const {
    switch (value_) {
    case invalidTranscription: return "invalidTranscription";
    case processingFailed: return "processingFailed";
    }
    return {};
}

CompletionService::CompletionService(std::shared_ptr<APIServiceProtocol> apiService,
                                     std::shared_ptr<ContextServiceProtocol> contextService,
                                     std::shared_ptr<ModelPresetServiceProtocol> modelPresetService)
    : apiService_(std::move(apiService)),
      contextService_(std::move(contextService)),
      modelPresetService_(std::move(modelPresetService)) {}

std::expected<std::string, Error> CompletionService::processTranscription(const TranscriptionResult& transcriptionResult,
                                                                          std::optional<std::string> languageCode) {
    const icu::UnicodeString text = normalized(transcriptionResult.transcription());
    const auto trigger = leadingTrigger(text);
    const bool isCommand = trigger.has_value();

    ZD_ASSERT_NOT_MAIN_THREAD();
    // Read here, on the caller's worker, within one budget: past it the dictation goes on with
    // what was read, or without context.
    TextContext context;
    {
        CallBudget budget(contextBudget);
        context = contextService_->gatherContext();
    }

    const std::string normalizedText = toUTF8(text);
    const std::string instructions = isCommand ? toUTF8(instructionsAfterTrigger(text, *trigger)) : normalizedText;

    CompletionMode mode = CompletionMode::improve;
    std::optional<std::string> inputText;
    std::optional<std::string> instructionText;
    if (context.selectedText && !context.selectedText->empty()) {
        mode = CompletionMode::processSelectedText;
        inputText = context.selectedText;
        instructionText = instructions;
    } else if (isCommand) {
        mode = CompletionMode::processCommand;
        instructionText = instructions;
    } else {
        inputText = normalizedText;
    }

    if (!languageCode) {
        if (auto preset = modelPresetService_->getSelectedModelPreset()) languageCode = preset->language().id();
    }
    CompletionRequest::Context requestContext(context.textBeforeCursor, context.textAfterCursor, languageCode,
                                              context.appName.value_or("Unknown Application"));

    // The answer is awaited here; a completion that the client drops without calling it counts as
    // a failed request instead of leaving the dictation waiting for ever.
    struct Reply {
        std::promise<std::expected<std::string, Error>> promise;
        std::once_flag once;
        void set(std::expected<std::string, Error> value) {
            std::call_once(once, [&] { promise.set_value(std::move(value)); });
        }
        ~Reply() { set(std::unexpected(Error(CompletionError(CompletionError::processingFailed)))); }
    };
    auto reply = std::make_shared<Reply>();
    auto answer = reply->promise.get_future();
    std::weak_ptr<CompletionService> weakSelf = weak_from_this();
    const bool owned = !weakSelf.expired();

    apiService_->processCompletion(
        mode, inputText, instructionText, requestContext, transcriptionResult,
        [reply, weakSelf, owned](APIResult<std::string> result) {
            if (owned && weakSelf.expired()) {
                reply->set(std::unexpected(Error(CompletionError(CompletionError::processingFailed))));
                return;
            }
            reply->set(std::move(result));
        });
    reply.reset();
    auto answered = answer.get();
    // The dictation goes on to its paste (whose write ends the watch too) or ends here: a copy
    // the application makes from now on is no late answer to the context's copy chord.
    ClipboardContextService::endLateCopyWatch();
    return answered;
}

}  // namespace zd
