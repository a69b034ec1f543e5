#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/desktop_input.h"
#include "support/process_end.h"
#include "support/wait.h"

namespace zd::test {

// A program the test started with setsid on the X display: its window, found by its process, and
// the end of its process group when the test is over.
class DesktopProgram {
public:
    // Runs `command` (a shell command line) in a session of its own, its output in `log`.
    DesktopProgram(const std::string& command, const std::filesystem::path& log)
        : log_(log), pid_(std::stoi(run("setsid " + command + " >'" + log.string() + "' 2>&1 & echo $!"))) {}
    ~DesktopProgram() { endProcess(pid_, std::chrono::seconds(10), /*group=*/true); }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    // Waits for a visible window of the program whose name matches `name` (a regular expression).
    bool waitForWindow(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return waitUntil([&] {
            window_ = run("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " --name '" + name +
                          "' | head -1");
            return !window_.empty();
        }, limit);
    }
    // Focuses the window and presses `keys` until `done` answers true: a window still starting may
    // miss the focus and the first keys. False when it never did within `limit`.
    bool focusAndPressUntil(const std::vector<unsigned long>& keys, const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return waitUntil([&] {
            focus();
            pressKeys(keys);
            return waitUntil(done, std::chrono::seconds(1));
        }, limit);
    }
    pid_t pid() const { return pid_; }
    std::string title() const { return run("xdotool getwindowname " + window_); }
    void focus() const { run("xdotool windowfocus --sync " + window_); }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path log_;
    pid_t pid_;
    std::string window_;
};

// The command line of Chromium showing `page` as an application window, with a profile of its own
// under `profile`, quiet on the network, with its accessibility tree or without.
inline std::string chromiumShowing(const std::string& page, const std::filesystem::path& profile, bool accessibility) {
    return std::string("chromium --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
                       "--disable-component-update --disable-sync ") +
           (accessibility ? "--force-renderer-accessibility" : "--disable-renderer-accessibility") +
           " --user-data-dir='" + profile.string() + "' --app='" + page + "'";
}

}  // namespace zd::test
