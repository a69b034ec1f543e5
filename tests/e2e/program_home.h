#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/hotkey_preset.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"
#include "foundation/settings_accessors.h"
#include "platform/app_resources.h"
#include "platform/settings.h"
#include "service/keychain_service.h"
#include "shell/launch_request.h"
#include "shell/single_instance.h"
#include "standin_server.h"
#include "support/desktop_input.h"
#include "support/process_end.h"
#include "support/program_process.h"
#include "support/session_keychain.h"

namespace zd::test {

// The program's recordings in progress (and the one it prepares ahead) under `dir`, its private
// data folder, by path, with their sizes.
inline std::map<std::filesystem::path, std::uintmax_t> temporaryRecordingsUnder(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<fs::path, std::uintmax_t> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("tempRecording-")) continue;
        std::error_code sizeError;
        const auto size = fs::file_size(it->path(), sizeError);
        if (!sizeError) found[it->path()] = size;
    }
    return found;
}

// Runs `start` (the hotkey, --toggle) and waits until a temporary recording under `dir` that held
// no samples before (the program prepares the next one ahead, as a bare header) holds at least
// `bytes` of them after its header: the microphone is being recorded, and speech played now is
// in the recording.
inline bool startsRecordingUnder(const std::filesystem::path& dir, const std::function<void()>& start,
                                 std::uintmax_t bytes = 1) {
    using namespace std::chrono_literals;
    std::set<std::filesystem::path> before;
    for (const auto& [path, size] : temporaryRecordingsUnder(dir))
        if (size > 44) before.insert(path);
    start();
    return waitUntil([&] {
        for (const auto& [path, size] : temporaryRecordingsUnder(dir))
            if (!before.contains(path) && size >= 44 + bytes) return true;
        return false;
    }, 20s);
}

// What the real program needs of an end-to-end test: a home of its own whose bundled
// configuration points at a stand-in service running in the test's process (logs on), with this
// process's environment pointing at the program's configuration and data folders, so that the
// settings and tokens the test writes are the ones the program reads; the program's start; the
// states of the program a test waits for (its log, its recordings); and the program's end, whose
// status is checked.
struct ProgramHome {
    std::filesystem::path programPath = std::filesystem::path(ZD_TEST_BUILD_DIR) / "bin" / "ZantiqDictation";
    std::filesystem::path resources, configHome, dataHome, programTmp;
    std::filesystem::path programLogPath;  // the program's standard error, as the test captures it
    std::unique_ptr<standin::StandinServer> server;
    pid_t pid = -1;  // the program, while it runs
    // Environment entries the program goes without (the toolkit's platform, in a Wayland session).
    std::vector<std::string> environmentLeftOut;
    std::vector<std::string> programEnvironment;  // added to the program's, "NAME=value"

    // Under `root`; false when the stand-in does not start.
    bool prepareProgramHome(const std::filesystem::path& root) {
        namespace fs = std::filesystem;
        resources = root / "resources";
        configHome = root / "config";
        dataHome = root / "data";
        programTmp = root / "tmp";
        programLogPath = root / "program.log";
        fs::create_directories(resources);
        fs::create_directories(programTmp);
        fs::copy_file(fs::path(ZD_TEST_SOURCE_DIR) / ".." / "ZantiqDictation" / "resources" / "ConfigBase.plist",
                      resources / "ConfigBase.plist");
        standin::Options options;
        options.quiet = true;
        server = std::make_unique<standin::StandinServer>(options);
        if (server->start() <= 0) return false;
        std::ofstream(resources / "ConfigProd.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>api</key><dict><key>base_url</key><string>" << server->baseUrl() << "</string></dict>"
               "<key>logging</key><dict><key>enabled</key><true/></dict></dict></plist>\n";
        setenv("ZD_RESOURCE_DIR", resources.c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        return true;
    }

    // The program's settings, as it reads them at start.
    std::shared_ptr<Settings> programSettings() const {
        return std::make_shared<Settings>(configHome / AppResources::kApplicationId, AppResources::kApplicationId);
    }

    // A signed-in user of the stand-in whose first run is done, with one language whose model is
    // `modelFile` (copied into the program's models folder), the services' virtual microphone,
    // and `hotkey` as the recording hotkey where one is given. False when the tokens could not be
    // stored; forgetSignedInUser() takes them away again.
    bool seedSignedInUser(const std::filesystem::path& modelFile, std::optional<HotkeyPreset> hotkey) {
        namespace fs = std::filesystem;
        const fs::path models = dataHome / "Zantiq Dictation" / "models";
        fs::create_directories(models);
        fs::copy_file(modelFile, models / modelFile.filename(), fs::copy_options::overwrite_existing);
        auto defaults = programSettings();
        const ModelPreset preset("E2E-PRESET", Model("scripted", "en", 1, false, modelFile.filename().string(), "00", 1),
                                 Language("en", "English"));
        setModelPresets(*defaults, {preset});
        defaults->set(SettingsKeys::selectedModelPresetId, preset.id().c_str());
        if (hotkey) setRecordingHotkeyPreset(*defaults, *hotkey);
        setHasCompletedFirstRun(*defaults, true);
        defaults->set(SettingsKeys::useDefaultMic, false);
        defaults->set(SettingsKeys::selectedMicrophoneID, environmentOr("ZD_VMIC_SOURCE", "vmic").c_str());
        const auto tokens = server->issueTokens("e2e@example.com");
        const auto expiry = std::chrono::system_clock::now() + std::chrono::seconds(tokens["api_token_expires_in"].get<long>());
        signedIn = KeychainService(test::sessionKeychain())
                       .storeTokens(tokens["api_token"].get<std::string>(), expiry, tokens["refresh_token"].get<std::string>())
                       .has_value();
        return signedIn;
    }
    void forgetSignedInUser() {
        if (std::exchange(signedIn, false)) (void)KeychainService(test::sessionKeychain()).clearTokens();
    }

    // Speaks `sentence` into the services' virtual microphone (espeak-ng's voice, played whole),
    // through a file under `scratch`.
    static void speakInto(const std::filesystem::path& scratch, const std::string& sentence) {
        const std::string wav = (scratch / "speech.wav").string();
        run("espeak-ng -w '" + wav + "' '" + sentence + "'");
        run("paplay --device=" + environmentOr("ZD_VMIC_FEED_SINK", "vmic_feed") + " '" + wav + "'");
    }

    std::string programLog() const {
        std::ifstream in(programLogPath);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Waits for the program's log to hold `times` lines with `words`.
    bool waitForLog(const std::string& words, int times = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return waitUntil([&] {
            std::istringstream log(programLog());
            int seen = 0;
            for (std::string line; std::getline(log, line);) seen += line.find(words) != std::string::npos;
            return seen >= times;
        }, limit);
    }

    // Waits until the program started last says that its hotkeys are registered and it waits for a
    // dictation (after the splash, the start-up check and the set-up). False when it ended first or
    // took longer than a loaded machine could explain.
    // A program still running but not ready by then has its threads' stacks printed (eu-stack,
    // where installed): what it waits for.
    bool waitUntilProgramReady() const {
        using namespace std::chrono_literals;
        bool ended = false;
        waitUntil([&] {
            // Not reaped here: its status is the end's to check.
            ended = pid <= 0 || endedStatus(pid) != -1;
            return ended || programLog().find("Ready to dictate") != std::string::npos;
        }, 60s);
        const bool ready = !ended && programLog().find("Ready to dictate") != std::string::npos;
        if (!ready && !ended && !run("command -v eu-stack").empty())
            std::cout << "[ threads  ] of the program that is not ready:\n"
                      << run("eu-stack -p " + std::to_string(pid) + " 2>&1") << "\n";
        return ready;
    }

    std::map<std::filesystem::path, std::uintmax_t> temporaryRecordings() const {
        return temporaryRecordingsUnder(dataHome / "Zantiq Dictation");
    }
    bool startsRecording(const std::function<void()>& start, std::uintmax_t bytes = 1) const {
        return startsRecordingUnder(dataHome / "Zantiq Dictation", start, bytes);
    }

    // Waits until no temporary recording holds samples (the one prepared ahead for the next
    // dictation is a bare header): every dictation has finished with its file.
    bool waitUntilRecordingsAreDone() const {
        using namespace std::chrono_literals;
        return waitUntil([&] {
            return std::ranges::none_of(temporaryRecordings(), [](const auto& file) { return file.second > 44; });
        }, 30s);
    }

    // Runs the program with `args` in this process's environment (its own temporary folder,
    // `programEnvironment` added, `environmentLeftOut` left out), its standard error appended to
    // `log`; its pid, -1 when it could not start.
    pid_t spawnProgram(const std::vector<std::string>& args, const std::filesystem::path& log) const {
        std::vector<std::string> argv{programPath.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramStart start;
        start.errorLog = log;
        start.environment = {"TMPDIR=" + programTmp.string()};
        start.environment.insert(start.environment.end(), programEnvironment.begin(), programEnvironment.end());
        // A library preloaded ahead of the sanitizer's runtime is the row's own doing.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        if (sanitizer && !programEnvironment.empty())
            start.environment.push_back(std::string("ASAN_OPTIONS=") + sanitizer + ":verify_asan_link_order=0");
        start.unset = environmentLeftOut;
        return zd::test::spawnProgram(argv, start);
    }

    // Starts the program with an empty log and waits until it is ready to dictate.
    void startProgram() {
        std::filesystem::remove(programLogPath);
        pid = spawnProgram({}, programLogPath);
        ASSERT_GT(pid, 0) << "cannot start " << programPath;
        ASSERT_TRUE(waitUntilProgramReady()) << "the program ended or never got ready:\n" << programLog();
    }

    // Ends the program as its user does, with `ZantiqDictation --quit`, and fails the row unless
    // it ended cleanly: in a sanitizer build, a report about the program (a leak included) ends it
    // with another status. A program that the quit does not end (a window of it refuses to close)
    // is ended with SIGTERM, checked alike. Whether --quit ended it.
    bool stopProgram() { return endProgram(false); }
    // Ends the program as --quit does, but hands the request to the running copy from this process
    // at once instead of starting a second copy to carry it (which takes a second and more on a
    // busy machine), for rows about what the program is doing at the moment the quit comes; the
    // same check. Whether it ended by the quit.
    bool quitNow() { return endProgram(false, true); }
    // Ends the program with SIGTERM, as the end of the session does; the same check. A sanitizer
    // build looks for leaks before the signal ends it.
    void terminateProgram() { endProgram(true); }

private:
    bool signedIn = false;

    static std::string environmentOr(const char* name, const char* fallback) {
        const char* value = std::getenv(name);
        return value && *value ? value : fallback;
    }

    bool endProgram(bool terminate, bool handedOverHere = false) {
        using namespace std::chrono_literals;
        if (pid <= 0) return false;
        const pid_t program = std::exchange(pid, -1);
        int status = -1;
        auto ended = [&] { return status != -1 || ::waitpid(program, &status, WNOHANG) == program; };
        bool quit = false;
        if (!terminate && handedOverHere && !ended()) {
            const auto directory = SingleInstance::defaultDirectory();
            EXPECT_TRUE(directory.has_value()) << (directory ? "" : directory.error());
            LaunchRequest request;
            request.action = LaunchRequest::Action::quit;
            if (directory) {
                SingleInstance instance(*directory);
                const auto outcome = instance.claimOrHandOver(request);
                EXPECT_TRUE(outcome && *outcome == SingleInstance::Outcome::handedOver)
                    << "the running copy did not take the quit";
            }
            quit = waitUntil(ended, 30s);
        } else if (!terminate && !ended()) {
            const pid_t asking = spawnProgram({"--quit"}, programLogPath);
            if (asking > 0) {
                // It hands the request over and ends; the program that took it ends by itself.
                int askingStatus = -1;
                if (!waitUntil([&] { return ::waitpid(asking, &askingStatus, WNOHANG) == asking; }, 30s))
                    askingStatus = endProcess(asking, std::chrono::milliseconds(0));
                EXPECT_TRUE(endedCleanly(askingStatus, false)) << "--quit ended with " << describeStatus(askingStatus);
            }
            quit = waitUntil(ended, 30s);
            if (!quit) std::cout << "[ note     ] --quit did not end the program within 30 s; SIGTERM ends it\n";
        }
        const bool signalled = !ended();
        // Given long enough to end cleanly where a sanitizer build runs slowly.
        if (signalled) status = endProcess(program, 30s);
        EXPECT_TRUE(endedCleanly(status, signalled))
            << "the program ended with " << describeStatus(status) << "\n" << programLog();
        return quit;
    }
};

}  // namespace zd::test
