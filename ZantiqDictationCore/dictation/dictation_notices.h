#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dictation/dictation_notifier.h"
#include "dictation/kept_recordings.h"
#include "runtime/error.h"

namespace zd {

// The words the dictation's road tells the user, each notice composed from what happened; the
// road decides when to tell. Pure, but for asking the kept recordings which texts are there.
class DictationNotices {
public:
    using Notice = DictationNotifier::Notice;

    // What the user can do after a failure that kept the recording, told with it.
    static constexpr const char* recordingFailedNext =
        "Check the microphone under Preferences > Sound, then dictate again.";
    static constexpr const char* transcriptionFailedNext =
        "To try again, check that Preferences > Languages lists your language (adding it again downloads its "
        "model), then dictate again.";
    static constexpr const char* inputMovedNext =
        "If the text came out wrong, check the microphone under Preferences > Sound, then dictate again.";
    // What the user can do after the text went in because the service did not answer.
    static constexpr const char* serviceFallbackNext =
        "If this keeps happening, check the internet connection; each dictation asks the service again.";
    static constexpr const char* selectLanguageMessage = "You need to select a language before you can start dictating";
    static constexpr const char* modelMissingMessage =
        "The AI Model is missing. Please reconfigure the language, and the Model will be downloaded automatically.";

    // Where kept recordings are, each with its text when one is there: "What was recorded is kept
    // at /f/a.wav, and its text at /f/a.txt." for one, a list for several.
    static std::string describeKept(KeptRecordings& recordings, const std::vector<std::filesystem::path>& kept);
    // What a killed run left unfinished, kept at this start.
    static Notice unfinishedKept(KeptRecordings& recordings, const std::vector<std::filesystem::path>& kept);
    // What the dictations in hand had when the program last ended, kept then.
    static Notice interruptedKept(KeptRecordings& recordings, const std::vector<std::filesystem::path>& kept);

    // The recorder could not finish with `error`; `recording` is where what it recorded is now
    // (none when nothing was left).
    static Notice recordingFailed(const Error& error, const std::optional<std::filesystem::path>& recording);
    static Notice recordingCutShort(const std::string& why);
    static Notice inputMoved(const std::string& what);
    // The transcription failed with `failure`; the recording was kept, or could not be (why) and
    // stayed at `leftAt`.
    static Notice transcriptionFailed(const std::string& failure,
                                      const std::expected<std::filesystem::path, std::string>& kept,
                                      const std::filesystem::path& leftAt);
    // A text inserted as transcribed because the completion failed with `error`; none where
    // another notice tells it (a logout).
    static std::optional<Notice> serviceFallback(const Error& error);
    // The text is on the clipboard, to be pasted with `keys` (none: Ctrl+V).
    static Notice leftOnClipboard(const std::string& keys, const std::string& reason);
    // The earlier clipboard could not be put back; `note` says why.
    static Notice clipboardNotRestored(const std::string& note);
    static Notice notPasted(const std::string& reason);
    // The paste keys went out, but nothing tells whether the text arrived: it is on the clipboard,
    // to be pasted with `keys` (none: Ctrl+V) where it is missing. Told quietly.
    static Notice notConfirmed(const std::string& keys, const std::string& reason);
    static Notice noWordsRecognised();
    // The microphone delivered no sound from the hotkey to the stop.
    static Notice nothingRecorded();
    static Notice noTextFromService();
    // `notice` for a dictation whose recording and text were kept at `kept`, or could not be (why)
    // and stayed at `audio`; `next` (what to do) follows when given.
    static Notice withKept(Notice notice, KeptRecordings& recordings,
                           const std::expected<std::filesystem::path, std::string>& kept,
                           const std::filesystem::path& audio, const std::string& next);
};

}  // namespace zd
