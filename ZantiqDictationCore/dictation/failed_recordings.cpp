#include "dictation/failed_recordings.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <vector>

#include "platform/file_system.h"

namespace zd {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "failed-recording_";
constexpr const char* kExtension = ".wav";
constexpr const char* kInterruptedList = "interrupted";

bool isKeptRecording(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with(kPrefix) && name.ends_with(kExtension);
}

bool isKeptTranscript(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with(kPrefix) && name.ends_with(".txt");
}

// "failed-recording_2026-12-12_18-40-05.wav": the local time the recording was kept.
std::string stampedName(int attempt) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string name = std::string(kPrefix) + stamp;
    if (attempt > 0) name += "-" + std::to_string(attempt + 1);
    return name + kExtension;
}

}  // namespace

FailedRecordings::FailedRecordings(fs::path folder) : folder_(std::move(folder)) {
    // The user's alone from the start (0700), before anything is kept in it.
    if (!folder_.empty()) (void)FileSystem::privateDirectory(folder_);
}

std::expected<fs::path, std::string> FailedRecordings::keep(const fs::path& recording, const std::string& transcript) {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) return std::unexpected(std::string("No folder for failed recordings"));
    // The user's alone: a private folder (0700) of files only they can read.
    if (auto made = FileSystem::privateDirectory(folder_); !made)
        return std::unexpected("Could not create " + folder_.string() + ": " + made.error().userMessage());
    std::error_code ec;
    fs::path target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        target = folder_ / stampedName(attempt);
        if (!fs::exists(target, ec)) break;
    }
    if (auto moved = FileSystem::moveReplacing(recording, target); !moved)
        return std::unexpected(moved.error().userMessage());
    // Its age counts from now, whatever time the moved file carried.
    fs::last_write_time(target, fs::file_time_type::clock::now(), ec);
    const fs::path besideBefore = transcriptOf(recording);
    if (!transcript.empty()) {
        (void)writeTranscript(target, transcript);
        fs::remove(besideBefore, ec);
    } else if (fs::is_regular_file(besideBefore, ec)) {
        (void)FileSystem::moveReplacing(besideBefore, transcriptOf(target));
    }
    pruneLocked();
    return target;
}

fs::path FailedRecordings::transcriptOf(const fs::path& recording) {
    return fs::path(recording).replace_extension(".txt");
}

std::expected<void, std::string> FailedRecordings::writeTranscript(const fs::path& recording,
                                                                   const std::string& transcript) {
    if (auto written = FileSystem::writeReplacing(transcriptOf(recording), transcript + '\n'); !written)
        return std::unexpected(written.error().userMessage());
    return {};
}

void FailedRecordings::prune() {
    std::lock_guard lock(mutex_);
    pruneLocked();
}

void FailedRecordings::pruneLocked() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    std::vector<fs::path> cutWrites;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        // A transcript's write that the program's end cut short (they are written only under the
        // lock held here) left a temporary file beside the recording.
        if (const auto target = FileSystem::replacingLeftoverTarget(it->path());
            target && isKeptTranscript(*target) && FileSystem::isOwnRegularFile(it->path())) {
            cutWrites.push_back(it->path());
            continue;
        }
        if (!isKeptRecording(it->path()) || !it->is_regular_file(ec)) continue;
        const auto time = fs::last_write_time(it->path(), ec);
        if (!ec) kept.emplace_back(time, it->path());
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (const auto& file : cutWrites) fs::remove(file, ec);
    const auto oldest = fs::file_time_type::clock::now() - kMaxAge;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i >= kKeptCount || kept[i].first < oldest) {
            fs::remove(kept[i].second, ec);
            fs::remove(fs::path(kept[i].second).replace_extension(".txt"), ec);
        }
    }
}

void FailedRecordings::noteInterrupted(const std::vector<fs::path>& kept) {
    std::lock_guard lock(mutex_);
    if (folder_.empty() || kept.empty()) return;
    if (!FileSystem::privateDirectory(folder_)) return;
    std::string lines;
    for (const auto& path : kept) lines += path.string() + '\n';
    (void)FileSystem::writePrivately(folder_ / kInterruptedList, lines, FileSystem::WriteMode::append);
}

std::vector<fs::path> FailedRecordings::takeInterrupted() {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> kept;
    if (folder_.empty()) return kept;
    std::ifstream in(folder_ / kInterruptedList);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) kept.emplace_back(line);
    std::error_code ec;
    fs::remove(folder_ / kInterruptedList, ec);
    return kept;
}

}  // namespace zd
