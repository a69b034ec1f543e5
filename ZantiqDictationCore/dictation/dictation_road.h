#pragma once

#include "dictation/completer.h"
#include "dictation/dictation_permissions.h"
#include "dictation/dictation_presets.h"
#include "dictation/dictation_recorder.h"
#include "dictation/kept_recordings.h"
#include "dictation/text_inserter.h"
#include "dictation/transcriber.h"
#include "foundation/logger_protocol.h"

namespace zd {

// The machine's side of one dictation's road, listed once: what the dictation controller asks of
// the recorder, the permissions, the presets, the transcription, the completion, the insertion,
// the kept recordings and the log. The live services (LiveDictationServices::road()) and the
// tests' machine fill it; the controller's collaborators and the application's services extend
// it. Holds references: whoever fills it keeps the services alive.
struct DictationRoad {
    DictationRecorder& recorder;
    DictationPermissions& permissions;
    DictationPresets& presets;
    Transcriber& transcriber;
    Completer& completer;
    TextInserter& inserter;
    KeptRecordings& failedRecordings;
    LoggerProtocol& logger;
};

}  // namespace zd
