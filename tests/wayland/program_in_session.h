#pragma once

// What the Wayland session tests share: a text field as a native Wayland program or on Xwayland,
// the clipboard as Wayland clients see it, and the whole program started in the session, signed
// in against the stand-in service, with a scripted speech model and the virtual microphone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/hotkey_preset.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/app_resources.h"
#include "platform/key_map.h"
#include "e2e/desktop_program.h"
#include "e2e/program_home.h"
#include "platform/settings.h"
#include "foundation/keychain.h"
#include "service/keychain_service.h"
#include "standin_server.h"
#include "support/desktop_input.h"
#include "support/process_end.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "support/test_models.h"
#include "support/text_target_process.h"
#include "support/wait.h"

extern char** environ;

namespace zd::test {

inline std::string waylandClipboard(const std::string& options = "") {
    return run("timeout 10 wl-paste -n " + options + " 2>/dev/null");
}

// Runs zd-text-target as a native Wayland program (or on Xwayland).
inline std::unique_ptr<TextTargetProcess> textTarget(bool wayland, std::vector<std::string> args) {
    const char* before = std::getenv("QT_QPA_PLATFORM");
    const std::string saved = before ? before : "";
    setenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb", 1);
    auto target = std::make_unique<TextTargetProcess>(args);
    if (before) setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    else unsetenv("QT_QPA_PLATFORM");
    return target;
}

// A program the test runs in the session (foot, mousepad), in a session and process group of its
// own, its output in `log`; the group is ended when the test is over, however it ends.
using SessionProgram = DesktopProgram;

// How often `part` occurs in `text`.
inline int occurrences(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

// The program in a session of `SessionTest` (a fixture that skips itself outside its session).
template <class SessionTest>
class ProgramInSessionTest : public SessionTest, protected ProgramHome {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        SessionTest::SetUp();
        if (this->IsSkipped()) return;
        ZD_REQUIRE_SERVICE(hasPulse(), "PulseAudio");
        ZD_REQUIRE_SERVICE(hasSecretService(), "Secret Service");
        ZD_REQUIRE_SERVICE(!run("command -v espeak-ng").empty(), "espeak-ng");
        ASSERT_TRUE(fs::exists(programPath)) << programPath;
        ASSERT_TRUE(this->prepareProgramHome(home.path()));
        // The toolkit's platform is the program's own choice in the session.
        environmentLeftOut = {"QT_QPA_PLATFORM"};
    }

    void TearDown() override {
        using namespace std::chrono_literals;
        stopProgram();
        forgetSignedInUser();
        if (server) server->stop();
    }

    // The program's settings, as it reads them at start.
    std::shared_ptr<Settings> settings() { return programSettings(); }

    void seed(std::optional<HotkeyPreset> hotkey = HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag)) {
        ASSERT_TRUE(seedSignedInUser(testModelPath("scripted.bin"), hotkey));
    }

    void startProgram() {
        ASSERT_NO_FATAL_FAILURE(ProgramHome::startProgram());
        ASSERT_NE(programLog().find("Desktop session: Wayland"), std::string::npos) << programLog();
    }

    // `ZantiqDictation --toggle`, as a desktop's custom shortcut runs it: the running copy starts
    // or stops a dictation. (With none running, it would start one and wait in it.)
    void toggle() {
        ASSERT_FALSE(aWatchedProcessEnded());
        const pid_t child = spawnProgram({"--toggle"}, home.path() / "toggle.log");
        ASSERT_GT(child, 0);
        // It hands the request over and ends; one that does not is ended and fails the row.
        int status = -1;
        const bool ended = waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30));
        if (!ended) status = endProcess(child, std::chrono::milliseconds(0));
        ASSERT_TRUE(ended) << "--toggle did not end within 30 s";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    void speak(const std::string& sentence) { speakInto(home.path(), sentence); }

    // The notices the program showed (its log's "Notification: TITLE: BODY" lines) that say a
    // paste failed or may have failed, or that the earlier clipboard did not come back.
    std::vector<std::string> pasteNotices() const {
        std::vector<std::string> shown;
        std::istringstream log(programLog());
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find("Notification: ");
            if (at == std::string::npos) continue;
            const std::string notice = line.substr(at + 14);
            for (const char* title : {"Text not pasted:", "Text may not have been pasted:", "Clipboard not restored:"})
                if (notice.starts_with(title)) shown.push_back(notice);
        }
        return shown;
    }

    // The dictations the program kept among its failed recordings (audio and transcript files).
    std::vector<std::string> keptRecordings() const {
        return filesStartingWith(dataHome / "Zantiq Dictation" / "failed-recordings", "failed-recording_");
    }

    TempDir home;

private:
    // The last `count` lines of `text`.
    static std::string lastLines(const std::string& text, int count) {
        size_t from = text.size();
        for (int lines = 0; from > 0; --from)
            if (text[from - 1] == '\n' && from != text.size() && ++lines == count) break;
        return text.substr(from);
    }

    // The program started last, until the row ends it: a program that ended by itself (a
    // sanitizer's report, a crash) fails the row at the first wait instead of every wait
    // running to its limit.
    ProcessWatch programWatch{[this]() -> std::optional<std::string> {
        const int status = endedStatus(pid);
        if (status == -1) return std::nullopt;
        // From a sanitizer's first report where there is one: the end of the output is its stacks.
        const std::string log = programLog();
        size_t report = std::string::npos;
        for (const char* header : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            report = std::min(report, log.find(header));
        return "the program ended with " + describeStatus(status) + " while the row ran; " +
               (report != std::string::npos ? "its output from the sanitizer's report:\n" + log.substr(report, 12000)
                                            : "the end of its output:\n" + lastLines(log, 40));
    }};
};

}  // namespace zd::test
