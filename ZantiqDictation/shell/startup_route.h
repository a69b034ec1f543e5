#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wizard/setup_texts.h"

namespace zd {

// What the launch routing knows once the splash is gone.
struct StartupState {
    bool fullyAuthenticated = false;  // refresh token and a valid API token stored
    bool accessibility = false;
    bool microphone = false;
    bool hotkeyStored = false;
    bool presetSelected = false;
    bool modelFileExists = false;  // of the selected preset; read only when one is selected
    // Why the keyring could not be asked for the session ("The keyring is not available: ..."):
    // then no session is known, but none has expired either.
    std::optional<std::string> keyringProblem;
    // The settings were found damaged and reset at this start: what the user is told, once.
    std::optional<std::string> settingsResetNotice;
    // The last session ended with the user's own Log Out: nothing has expired.
    bool signedOutByUser = false;
};

// The decision of the launch routing: whether the application set-up runs and where, if at all,
// the setup wizard opens. Kept free of services so the whole table can be checked directly.
struct StartupRoute {
    // The setting that remembers a Log Out of the user's own across starts.
    static constexpr const char* signedOutByUserKey = "signedOutByUser";

    // What the user is told by a notification, because the step that opens (if any) does not
    // show it: the welcome step shows no message, the sign-in step only its own sentence for an
    // expired session, and the steps between show none.
    struct Notice {
        std::string title;
        std::string body;
        bool operator==(const Notice&) const = default;
    };

    bool runSetup = false;
    // Open the wizard at this step (none: no wizard).
    std::optional<std::string> step;
    std::optional<std::string> message;
    std::vector<Notice> notices;

    static constexpr const char* languageMissingMessage =
        "You need to select a language to continue using Zantiq Dictation";
    static constexpr const char* modelMissingMessage = SetupTexts::modelMissing;
    static constexpr const char* sessionExpiredMessage = "Your session has expired.";
    static constexpr const char* keyringNoticeTitle = "The keyring is not available";
    static constexpr const char* settingsResetNoticeTitle = "Settings were reset";

    // A wizard that opens carries the settings notice in its message too.
    static StartupRoute decide(const StartupState& state);
    // The notice for settings that were reset: which ones, as far as the damaged file tells, and
    // where that file was kept.
    static std::string settingsResetMessage(const std::vector<std::string>& keys, const std::filesystem::path& keptAs);

    bool operator==(const StartupRoute&) const = default;
};

}  // namespace zd
