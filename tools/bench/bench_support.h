#pragma once

// Helpers the benchmarks share: the median of their rounds, a test WAV to transcribe and a timed
// run of another program.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zd::bench {

// NaN when there is no value.
inline double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A 16 kHz mono 16-bit WAV of `seconds`: a 220 Hz tone with a little noise, so the encoder sees
// real input.
inline void writeWav(const std::filesystem::path& path, double seconds) {
    const auto samples = static_cast<std::uint32_t>(16000 * seconds);
    auto le32 = [](std::ofstream& out, std::uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto le16 = [](std::ofstream& out, std::uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    le32(out, 36 + samples * 2);
    out << "WAVEfmt ";
    le32(out, 16);
    le16(out, 1);
    le16(out, 1);
    le32(out, 16000);
    le32(out, 32000);
    le16(out, 2);
    le16(out, 16);
    out << "data";
    le32(out, samples * 2);
    std::uint32_t noise = 1;
    for (std::uint32_t i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = i / 16000.0;
        const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.05 * ((noise >> 8) / 8388608.0 - 1.0);
        le16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
    }
}

// The machine's one-minute load average, NaN when unknown.
inline double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = NAN;
    in >> load;
    return load;
}

// `seconds` of English speech spoken by espeak-ng, as a 16-bit WAV of `rate` Hz and `channels`
// channels (sox resamples and cuts it; the text is spoken again as often as it takes). False when
// either program is missing or fails.
inline bool writeSpeechWav(const std::filesystem::path& path, double seconds, int rate = 16000, int channels = 1) {
    const std::string text =
        "The quarterly report is due on Friday, so please send me your numbers by Wednesday afternoon. "
        "We moved the design review to the large meeting room on the third floor, right after lunch. "
        "Remember that the new build server needs a restart before the release candidate goes out. ";
    std::string spoken;
    // espeak-ng speaks about two and a half words a second; the text has 53 words.
    for (double covered = 0; covered < seconds + 5; covered += 53 / 2.5) spoken += text;
    const auto raw = std::filesystem::path(path).concat(".espeak.wav");
    const std::string speak = "espeak-ng -w '" + raw.string() + "' '" + spoken + "' >/dev/null 2>&1";
    const std::string convert = "sox '" + raw.string() + "' -D -r " + std::to_string(rate) + " -c " +
                                std::to_string(channels) + " -b 16 '" + path.string() + "' trim 0 " +
                                std::to_string(seconds) + " >/dev/null 2>&1";
    const bool made = std::system(speak.c_str()) == 0 && std::system(convert.c_str()) == 0;
    std::error_code ec;
    std::filesystem::remove(raw, ec);
    return made && std::filesystem::exists(path);
}

// One run of a program, started directly (no shell; a bare name is looked up in PATH) with exactly
// `environment` ("NAME=value" entries), to its exit. `ms` is the wall time from the start to the
// exit, negative when it could not start or did not exit with 0; `output` is what it wrote on
// standard output. Its standard error goes to the file `errorPath`; with `timeErrorLines` it passes
// through a pipe first and `errorLines` holds each line with the time it arrived (ms from the
// start), which times the steps of a program that reports them as it goes.
struct TimedLine {
    double ms = 0;
    std::string text;
};

struct ProcessRun {
    double ms = -1;
    std::string output;
    std::vector<TimedLine> errorLines;
};

inline ProcessRun runProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                             const std::string& errorPath = "/dev/null", bool timeErrorLines = false) {
    auto pointers = [](const std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (const auto& s : strings) list.push_back(const_cast<char*>(s.c_str()));
        list.push_back(nullptr);
        return list;
    };
    auto argv = pointers(args);
    auto envp = pointers(environment);
    ProcessRun run;
    int out[2];
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (timeErrorLines && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (timeErrorLines) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    else posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    const auto sinceStart = [start] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (timeErrorLines) ::close(err[1]);
    std::string errorText;
    std::string partial;
    if (spawned == 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = timeErrorLines ? 2 : 1;
        while (open > 0) {
            if (::poll(fds, timeErrorLines ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (pollfd& fd : fds) {
                if (fd.fd < 0 || fd.revents == 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    fd.fd = -1;
                    --open;
                    continue;
                }
                if (fd.fd == out[0]) {
                    run.output.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                errorText.append(buffer, static_cast<std::size_t>(n));
                partial.append(buffer, static_cast<std::size_t>(n));
                for (auto newline = partial.find('\n'); newline != std::string::npos; newline = partial.find('\n')) {
                    run.errorLines.push_back({sinceStart(), partial.substr(0, newline)});
                    partial.erase(0, newline + 1);
                }
            }
        }
    }
    ::close(out[0]);
    if (timeErrorLines) ::close(err[0]);
    if (timeErrorLines) std::ofstream(errorPath, std::ios::trunc) << errorText;
    if (spawned != 0) return run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.ms = sinceStart();
    return run;
}

// The processing time whisper.cpp reports itself: the sum of the steps of its timing report
// ("whisper_print_timings:   encode time =   123.45 ms / ..."), model load excluded. NaN when a
// step is missing.
inline double whisperReportedMs(const std::string& log) {
    double sum = 0;
    int found = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("whisper_print_timings:")) continue;
        for (const char* step : {"mel time =", "sample time =", "encode time =", "decode time =", "batchd time =",
                                 "prompt time ="}) {
            const auto at = line.find(step);
            if (at == std::string::npos) continue;
            sum += std::stod(line.substr(at + std::string(step).size()));
            ++found;
        }
    }
    return found == 6 ? sum : NAN;
}

}  // namespace zd::bench
