#pragma once

#include <memory>

#include "dictation/completer.h"
#include "dictation/dictation_permissions.h"
#include "dictation/dictation_presets.h"
#include "dictation/dictation_recorder.h"
#include "dictation/failed_recordings.h"
#include "dictation/hotkey_registry.h"
#include "dictation/text_inserter.h"
#include "dictation/transcriber.h"
#include "foundation/logger_protocol.h"
#include "shell/app_session.h"

namespace zd {

class UserDefaults;

// What the application delegate and its dictation controller ask of the machine, every one of
// them required. `owner` keeps them all alive for as long as the delegate or work it started.
struct AppServices {
    DictationRecorder& recorder;
    DictationPermissions& permissions;
    DictationPresets& presets;
    Transcriber& transcriber;
    Completer& completer;
    TextInserter& inserter;
    FailedRecordings& failedRecordings;
    HotkeyRegistry& hotkeys;
    AppSession& session;
    UserDefaults& userDefaults;
    LoggerProtocol& logger;
    std::shared_ptr<const void> owner;
};

}  // namespace zd
