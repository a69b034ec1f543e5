/*
 * Composes the title, body and location of each notice the dictation road shows. Most builders
 * only join fixed sentences with the text they are given. describeKept and withKept also ask the
 * KeptRecordings for a transcript beside each kept file. The error builders choose their wording
 * by inspecting the Error's concrete type. Failures get a location when a recording was kept, and
 * only some notices are marked informational.
 */
#include "dictation/dictation_notices.h"

#include "engine/audio_recorder_error.h"
#include "platform/file_system.h"
#include "platform/local_sockets.h"
#include "service/api_error.h"

namespace zd {

std::string DictationNotices::describeKept(KeptRecordings& recordings, const std::vector<std::filesystem::path>& kept) {
    if (kept.size() == 1) {
        // An empty path from transcriptBeside means no text is kept beside that recording, and the
        // clause is left out.
        const auto text = recordings.transcriptBeside(kept.front());
        return "What was recorded is kept at " + kept.front().string() +
               (text.empty() ? std::string() : ", and its text at " + text.string()) + ".";
    }
    std::string list;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The separator goes before each entry after the first. For a, b, c: i=1 gives ", "
        // because 2≠3, and i=2 gives " and " because 3==3, which yields "a, b and c". Two paths
        // give "a and b".
        if (i > 0) list += i + 1 == kept.size() ? " and " : ", ";
        list += kept[i].string();
        if (const auto text = recordings.transcriptBeside(kept[i]); !text.empty())
            list += " (its text: " + text.string() + ")";
    }
    return "They are kept at " + list + ".";
}

DictationNotices::Notice DictationNotices::unfinishedKept(KeptRecordings& recordings,
                                                          const std::vector<std::filesystem::path>& kept) {
    // The files are out of the temporary and data folders now.
    const auto where = kept.size() == 1 ? kept.front() : kept.front().parent_path();
    return {"Unfinished recording kept",
            std::string(kept.size() == 1 ? "A dictation was" : "Dictations were") +
                " not finished when the program last ended. " + describeKept(recordings, kept),
            where};
}

DictationNotices::Notice DictationNotices::interruptedKept(KeptRecordings& recordings,
                                                           const std::vector<std::filesystem::path>& kept) {
    // Several kept files point at the kept recordings' folder rather than at the first file's
    // parent.
    const auto where = kept.size() == 1 ? kept.front() : recordings.folder();
    return {"Dictation kept",
            std::string(kept.size() == 1 ? "A dictation was" : "Dictations were") +
                " not finished when the program ended. " + describeKept(recordings, kept),
            where};
}

DictationNotices::Notice DictationNotices::recordingFailed(const Error& error,
                                                           const std::optional<std::filesystem::path>& recording) {
    // A full disk is no fault of the microphone: its own text says which disk and what to do.
    const auto* recorderError = error.as<AudioRecorderError>();
    // A recorder error is unwrapped to its underlying cause, so that the disk checks see the
    // filesystem error and not the recorder's wrapper.
    const Error* cause = recorderError && recorderError->underlying() ? recorderError->underlying() : &error;
    const bool noSpace = FileSystem::isNoSpace(*cause);
    // Nor is a folder that refuses writing: its own text names the folder.
    const bool unwritable = FileSystem::isUnwritableFolder(*cause);
    // For a storage failure the cause's own message is used after a fixed lead. Otherwise the
    // recorder error's message is used with a period added.
    Notice notice{"Recording failed",
                  noSpace      ? "The disk is full, so the recording could not be saved. " + cause->userMessage()
                  : unwritable ? "The recording could not be saved. " + cause->userMessage()
                               : error.userMessage() + ".",
                  {}};
    if (recording) {
        notice.location = *recording;
        notice.body += " The recording was kept at " + recording->string() + ".";
        // Microphone advice would be misleading when the disk was at fault, so it follows only
        // failures that are not about storage.
        if (!noSpace && !unwritable) notice.body += std::string(" ") + recordingFailedNext;
    }
    return notice;
}

DictationNotices::Notice DictationNotices::recordingCutShort(const std::string& why) {
    return {"Recording cut short", why + ". What was recorded until then is being transcribed.", {}};
}

DictationNotices::Notice DictationNotices::inputMoved(const std::string& what) {
    return {"Microphone changed during the recording", what + ". " + inputMovedNext, {}, true};
}

DictationNotices::Notice DictationNotices::transcriptionFailed(const std::string& failure,
                                                               const std::expected<std::filesystem::path, std::string>& kept,
                                                               const std::filesystem::path& leftAt) {
    std::string message = failure + ".";
    // The error branch quotes why the move failed, and the notice points at where the file still
    // lies.
    if (kept)
        message += " The recording was kept at " + kept->string() + ".";
    else
        message += " The recording could not be moved to the failed recordings (" + kept.error() + "); it is at " +
                   leftAt.string() + ".";
    message += std::string(" ") + transcriptionFailedNext;
    return {"Transcription failed", message, kept ? *kept : leftAt};
}

std::optional<DictationNotices::Notice> DictationNotices::serviceFallback(const Error& error) {
    // A refused session ends in a logout, which tells the user itself.
    if (const auto* api = error.as<APIError>(); api && api->kind() == APIError::Kind::authenticationFailed)
        return std::nullopt;
    const auto* api = error.as<APIError>();
    const auto* url = error.as<NetworkError>();
    // Any NetworkError counts as no answer, and so does an APIError of kind noNetworkConnection.
    const bool unanswered = url || (api && api->kind() == APIError::Kind::noNetworkConnection);
    Notice notice;
    notice.title = "Text inserted as transcribed";
    // The service on the user's own socket: no network is involved, and what the socket's route
    // tells (where the socket should be, the command that starts the service) is what helps.
    const bool localService = url && url->message.find(LocalSockets::kStartHint) != std::string::npos;
    notice.body = localService ? "The service did not answer, so your words were inserted as they were transcribed, "
                                 "without its corrections. " + url->message + "\nEach dictation asks the service again."
                : unanswered ? std::string("The service did not answer, so your words were inserted as they were "
                                           "transcribed, without its corrections. ") + serviceFallbackNext
                             : "The service could not correct the text (" + error.userMessage() +
                                   "), so your words were inserted as they were transcribed. Each dictation asks "
                                   "the service again; if this keeps happening, try again later.";
    // All three fallbacks are informational, because the text did reach the cursor.
    notice.informational = true;
    return notice;
}

DictationNotices::Notice DictationNotices::leftOnClipboard(const std::string& keys, const std::string& reason) {
    return {"Text not pasted",
            "The dictated text is on the clipboard: paste it with " + (keys.empty() ? std::string("Ctrl+V") : keys) +
                ". " + reason,
            {}};
}

DictationNotices::Notice DictationNotices::clipboardNotRestored(const std::string& note) {
    return {"Clipboard not restored", note, {}};
}

DictationNotices::Notice DictationNotices::notPasted(const std::string& reason) {
    return {"Text not pasted", "The dictated text could not be pasted. " + reason, {}};
}

DictationNotices::Notice DictationNotices::notConfirmed(const std::string& keys, const std::string& reason) {
    Notice notice{"Text may not have been pasted",
                  "The paste keys were sent, but the text is not known to have arrived. " + reason +
                      " If it is missing, it is on the clipboard: paste it with " +
                      (keys.empty() ? std::string("Ctrl+V") : keys) + ".",
                  {}};
    // Informational, because the text may well have arrived.
    notice.informational = true;
    return notice;
}

DictationNotices::Notice DictationNotices::noWordsRecognised() {
    return {"No words recognised", "No words were recognised in the recording, so nothing was pasted.", {}};
}

DictationNotices::Notice DictationNotices::nothingRecorded() {
    return {"Nothing was recorded",
            "The microphone delivered no sound from the start of the recording to its stop (the sound server did "
            "not answer), so nothing was recorded or pasted. Dictate again once the microphone works.",
            {}};
}

DictationNotices::Notice DictationNotices::noTextFromService() {
    return {"No text from the service", "The service returned no text for this dictation, so nothing was pasted.", {}};
}

DictationNotices::Notice DictationNotices::withKept(Notice notice, KeptRecordings& recordings,
                                                    const std::expected<std::filesystem::path, std::string>& kept,
                                                    const std::filesystem::path& audio, const std::string& next) {
    // The period is added so the appended sentences read apart. A body "Cut short" becomes "Cut
    // short." followed by " What was recorded is kept at …".
    if (!notice.body.empty() && notice.body.back() != '.') notice.body += '.';
    if (kept) {
        // A one-element list takes describeKept's single-file wording, including the transcript
        // path when one is there.
        notice.body += " " + describeKept(recordings, {*kept});
        notice.location = *kept;
    } else {
        // It stays where it is, its text beside it.
        notice.body += " It could not be moved to the failed recordings (" + kept.error() + "); it is at " +
                       audio.string() + ".";
        // The location is the recording's current place, so the notification can still open it.
        notice.location = audio;
    }
    if (!next.empty()) notice.body += " " + next;
    return notice;
}

}  // namespace zd
