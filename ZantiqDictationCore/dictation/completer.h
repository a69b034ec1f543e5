#pragma once

#include <expected>
#include <string>

#include "foundation/transcription_result.h"
#include "runtime/error.h"

namespace zd {

// The service's completion of a transcription, with the context around the cursor.
class Completer {
public:
    virtual ~Completer() = default;

    // Blocks the calling thread until the service answers; not on the main thread (the context is
    // gathered there). `languageCode` is the language of the dictation's preset.
    virtual std::expected<std::string, Error> complete(const TranscriptionResult& result,
                                                       const std::string& languageCode) = 0;
};

}  // namespace zd
