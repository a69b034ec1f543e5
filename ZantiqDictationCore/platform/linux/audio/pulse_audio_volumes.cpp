/*
 * Reads and sets the volumes of PulseAudio's default sink and source as percentages of the normal
 * level, holding mutex_ for each public call and the connection's loop lock for each exchange with
 * the server. Each server request passes a small struct on the stack as its userdata; the callback
 * fills it in and calls signal(), and PulseConnection::wait blocks until the operation ends or
 * cancels it. A read saves the device's exact state and the percentage it answered. A later set of
 * that same percentage writes the saved state back; any other percentage first notes the earlier
 * state in the restore file and then writes a new level. The first public call replays, once, what
 * an ended run left in the restore file, and takeRefusal reports a change that could not be noted.
 */
#include "platform/linux/audio/pulse_audio_volumes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <stdexcept>
#include <utility>

namespace zd {

namespace {

using DeviceState = PulseAudioVolumes::DeviceState;

// Userdata of a sink or source info query: the state to fill in, the connection to wake, and
// whether any entry arrived.
struct Request {
    PulseConnection* connection;
    DeviceState* state;
    bool found = false;
};

// PulseAudio calls this once per matching entry with eol 0, then once more with eol set (or with a
// null info on failure). Only that last call wakes the waiter, so found is already set when the
// waiter checks it.
template <typename Info>
void takeInfo(const Info* info, int eol, void* raw) {
    auto* r = static_cast<Request*>(raw);
    if (eol == 0 && info) {
        r->found = true;
        r->state->volume = info->volume;
        r->state->muted = info->mute;
    }
    if (eol != 0 || !info) r->connection->signal();
}

// With the lock held: the name of the default sink or source.
bool readDefaultName(PulseConnection& connection, pa_context* context, bool sink, std::string& name) {
    struct NameRequest {
        PulseConnection* connection;
        bool sink;
        std::string* name;
    } request{&connection, sink, &name};
    // The server info carries both default names, and sink picks one. A failed query leaves name
    // empty, so the check below returns false; a server with no default device does the same.
    auto* op = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* server, void* raw) {
            auto* r = static_cast<NameRequest*>(raw);
            const char* n = server ? (r->sink ? server->default_sink_name : server->default_source_name) : nullptr;
            if (n) *r->name = n;
            r->connection->signal();
        },
        &request);
    return connection.wait(op, sink ? "reading the default output's name" : "reading the default input's name") &&
           !name.empty();
}

// With the lock held: the volume and mute of the named sink or source.
bool readState(PulseConnection& connection, pa_context* context, bool sink, DeviceState& state) {
    // The query is by name, so state.name must already be set. A name the server no longer knows
    // completes with no entry, which leaves found false.
    Request request{&connection, &state};
    pa_operation* op =
        sink ? pa_context_get_sink_info_by_name(
                   context, state.name.c_str(),
                   [](pa_context*, const pa_sink_info* i, int eol, void* raw) { takeInfo(i, eol, raw); }, &request)
             : pa_context_get_source_info_by_name(
                   context, state.name.c_str(),
                   [](pa_context*, const pa_source_info* i, int eol, void* raw) { takeInfo(i, eol, raw); }, &request);
    return connection.wait(op, sink ? "reading the output's volume" : "reading the input's volume") && request.found;
}

// With the lock held: sets the named device's volume, and its mute when given.
bool writeState(PulseConnection& connection, pa_context* context, bool sink, const std::string& name,
                const pa_cvolume& volume, std::optional<int> muted) {
    struct Result {
        PulseConnection* connection;
        bool success = false;
    };
    // Shared by both operations below. Each operation gets its own Result, so the mute step cannot
    // report the volume step's success.
    auto done = [](pa_context*, int success, void* raw) {
        auto* r = static_cast<Result*>(raw);
        r->success = success != 0;
        r->connection->signal();
    };
    Result result{&connection};
    pa_operation* op = sink ? pa_context_set_sink_volume_by_name(context, name.c_str(), &volume, done, &result)
                            : pa_context_set_source_volume_by_name(context, name.c_str(), &volume, done, &result);
    if (!connection.wait(op, sink ? "setting the output's volume" : "setting the input's volume") || !result.success)
        return false;
    // The mute is sent only when the volume write succeeded and a mute value is given.
    if (!muted) return true;
    Result muteResult{&connection};
    op = sink ? pa_context_set_sink_mute_by_name(context, name.c_str(), *muted, done, &muteResult)
              : pa_context_set_source_mute_by_name(context, name.c_str(), *muted, done, &muteResult);
    return connection.wait(op, sink ? "setting the output's mute" : "setting the input's mute") && muteResult.success;
}

// Averages the channels as a share of PA_VOLUME_NORM (65536), then rounds and clamps the result.
// For example, channels at 32768 and 65536 average 49152, which gives 75. A volume of 98304 gives
// 150, which is clamped to 100, so any volume above normal reads as 100.
int percentOf(const pa_cvolume& volume) {
    const double average = static_cast<double>(pa_cvolume_avg(&volume));
    return std::clamp(static_cast<int>(std::lround(average * 100.0 / PA_VOLUME_NORM)), 0, 100);
}

// The executable a process runs, or empty.
std::string executableOf(const std::string& pid) {
    char buffer[4096];
    // readlink does not add a terminator; n is the length it wrote, and -1 or 0 gives an empty
    // string. One byte of the buffer is held back, so a longer target is cut to 4095 bytes.
    const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Another process of this program that is still running.
bool isAnotherRunningCopy(pid_t pid) {
    // A zero or negative pid is not a process, and this process's own pid is not another copy.
    if (pid <= 0 || pid == ::getpid()) return false;
    // Signal 0 only probes for the process. ESRCH means it is gone; any other failure, such as
    // EPERM, still falls through to the executable check.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const std::string theirs = executableOf(std::to_string(pid));
    // A link that cannot be read, such as another user's process, counts as not a copy.
    return !theirs.empty() && theirs == executableOf("self");
}

// The first of `folder` and the folders above it that exists and is not a folder (a file, or a
// link to one); none when there is none.
std::optional<std::filesystem::path> fileInPlaceOfAFolder(const std::filesystem::path& folder) {
    // Collects the folder and every folder above it, then checks them from the top down, so the
    // highest blocker is returned. For "/a/b/c" where "/a/b" is a file, the checks go "/", "/a",
    // then "/a/b", which is returned.
    std::vector<std::filesystem::path> chain;
    for (auto at = folder; !at.empty(); at = at.parent_path()) {
        chain.push_back(at);
        // The root is its own parent; without this break the loop would never end on absolute
        // paths.
        if (at == at.parent_path()) break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::error_code ec;
        const auto status = std::filesystem::status(*it, ec);
        // Once a level is missing, nothing below it can exist. Levels whose status fails for other
        // reasons are skipped.
        if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
        if (!ec && status.type() != std::filesystem::file_type::directory) return *it;
    }
    return std::nullopt;
}

std::string describe(const VolumeRestoreFile::Device& device) {
    return std::string(device.sink ? "Output" : "Input") + " volume of " + device.name;
}

}  // namespace

PulseAudioVolumes::PulseAudioVolumes(std::shared_ptr<PulseConnection> connection, std::filesystem::path restoreFile)
    : connection_(std::move(connection)) {
    // With an empty restoreFile no restore file is used: changes are not noted, and nothing from
    // an ended run is put back.
    if (!connection_) throw std::invalid_argument("PulseAudioVolumes needs a sound server connection");
    if (!restoreFile.empty()) restoreFile_.emplace(std::move(restoreFile));
}

std::optional<int> PulseAudioVolumes::outputVolume() {
    std::lock_guard guard(mutex_);
    return readVolume(Device::sink);
}

std::optional<int> PulseAudioVolumes::inputVolume() {
    std::lock_guard guard(mutex_);
    return readVolume(Device::source);
}

std::optional<bool> PulseAudioVolumes::outputMuted() {
    std::lock_guard guard(mutex_);
    return readMuted();
}

bool PulseAudioVolumes::setOutputVolume(int percent) {
    // An out-of-range percentage is rejected before any lock is taken or any state is read.
    if (percent < 0 || percent > 100) return false;
    std::lock_guard guard(mutex_);
    return setVolume(Device::sink, percent);
}

bool PulseAudioVolumes::setInputVolume(int percent) {
    // Same range check as for the output.
    if (percent < 0 || percent > 100) return false;
    std::lock_guard guard(mutex_);
    return setVolume(Device::source, percent);
}

// A successful read replaces the saved state for its direction with the current default device's.
// Later sets and mute reads then act on that device; a failed read leaves the earlier saved state
// in place.
std::optional<int> PulseAudioVolumes::readVolume(Device device) {
    // A volume read before the ended run's are back would be put back at the stop as it is now.
    restoreEndedRunLocked();
    const bool sink = device == Device::sink;
    auto& saved = sink ? savedSink_ : savedSource_;
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return std::nullopt;
    DeviceState state;
    if (!readDefaultName(*connection_, context, sink, state.name) || !readState(*connection_, context, sink, state))
        return std::nullopt;
    const int percent = percentOf(state.volume);
    saved = Saved{std::move(state), percent};
    return percent;
}

// Reports the mute of the device whose volume was last read, when there was one, so it matches the
// device that later sets change.
std::optional<bool> PulseAudioVolumes::readMuted() {
    restoreEndedRunLocked();
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return std::nullopt;
    DeviceState state;
    if (savedSink_) state.name = savedSink_->state.name;
    else if (!readDefaultName(*connection_, context, true, state.name)) return std::nullopt;
    if (!readState(*connection_, context, true, state)) return std::nullopt;
    return state.muted != 0;
}

bool PulseAudioVolumes::setVolume(Device device, int percent) {
    // What an ended run left changed goes back first: a change noted now would make its file this
    // run's, and never put back.
    restoreEndedRunLocked();
    const bool sink = device == Device::sink;
    const auto& saved = sink ? savedSink_ : savedSource_;
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    if (!context) return false;

    // The value the read answered: the device goes back exactly as it was then.
    if (saved && percent == saved->answered) {
        const DeviceState& state = saved->state;
        if (!writeState(*connection_, context, sink, state.name, state.volume, state.muted)) return false;
        // The device is back as before, so an ended-run restore has nothing to do for it. A
        // failure to update the file is not reported.
        forgetRestored(sink, state.name);
        return true;
    }

    DeviceState state;
    if (saved) state.name = saved->state.name;
    else if (!readDefaultName(*connection_, context, sink, state.name)) return false;
    if (!readState(*connection_, context, sink, state)) return false;
    // For example, 50 gives 32768.
    const auto level = static_cast<pa_volume_t>(std::lround(percent * static_cast<double>(PA_VOLUME_NORM) / 100.0));
    pa_cvolume volume = state.volume;
    for (uint8_t c = 0; c < volume.channels; ++c)
        volume.values[c] = percent == 100 ? std::max(volume.values[c], level) : level;
    // What it was before this change: the state the read saved, else the state just read.
    if (!noteBeforeChange(sink, saved ? saved->state : state, volume)) {
        (sink ? refusedSink_ : refusedSource_) = true;
        return false;
    }
    // Only the volume is written; the mute is left as it is.
    return writeState(*connection_, context, sink, state.name, volume, std::nullopt);
}

bool PulseAudioVolumes::noteBeforeChange(bool sink, const DeviceState& original, const pa_cvolume& applied) {
    if (!restoreFile_) return true;
    // A missing or unreadable file starts empty. The pid is set to this process, so a later start
    // can tell whose changes these are.
    auto contents = restoreFile_->read().value_or(VolumeRestoreFile::Contents{});
    contents.pid = ::getpid();
    auto known = std::ranges::find_if(contents.devices, [&](const auto& d) { return d.sink == sink && d.name == original.name; });
    // The entry is matched by direction and name; a second change keeps the first original.
    if (known != contents.devices.end()) {
        // Changed again before it was put back: the state to return to is still the first one.
        known->applied = applied;
    } else {
        contents.devices.push_back(VolumeRestoreFile::Device{
            .sink = sink, .name = original.name, .original = original.volume, .originalMuted = original.muted, .applied = applied});
    }
    const auto written = restoreFile_->write(contents);
    // Kept so that takeRefusal can name what stood in the way.
    if (!written) refusalCause_ = written.error();
    return written.has_value();
}

void PulseAudioVolumes::forgetRestored(bool sink, const std::string& name) {
    if (!restoreFile_) return;
    auto contents = restoreFile_->read();
    // An unreadable file is left as it is.
    if (!contents) return;
    std::erase_if(contents->devices, [&](const auto& d) { return d.sink == sink && d.name == name; });
    (void)restoreFile_->write(*contents);
}

std::optional<std::string> PulseAudioVolumes::takeRefusal() {
    std::lock_guard guard(mutex_);
    // All the flags and the cause are cleared, so each refusal is reported only once.
    const bool sink = std::exchange(refusedSink_, false), source = std::exchange(refusedSource_, false);
    const auto cause = std::exchange(refusalCause_, std::nullopt);
    // Without a restore file, noteBeforeChange always succeeds, so there is nothing to report.
    if ((!sink && !source) || !restoreFile_) return std::nullopt;
    const std::string what = sink && source ? "The speakers were not muted and the microphone was not raised"
                             : sink         ? "The speakers were not muted"
                                            : "The microphone was not raised";
    // Not the folder's rights: a folder of the file's name stands there and could not be moved aside.
    if (cause == VolumeRestoreFile::WriteError::folderInTheWay)
        return what + " during this recording: " + restoreFile_->path().string() +
               " is a folder, where the volumes are noted in a file first so that they can be put back, and it "
               "could not be moved aside. Move or remove that folder to have this again.";
    // Not the folder's rights either: a file stands where the folder (or one above it) belongs.
    if (const auto file = fileInPlaceOfAFolder(restoreFile_->path().parent_path()))
        return what + " during this recording: " + file->string() +
               " is a file, where a folder should be in which the volumes are noted first so that they can be put "
               "back. Move or remove that file to have this again.";
    return what + " during this recording: the folder " + restoreFile_->path().parent_path().string() +
           " cannot be written, and the volumes are noted there first so that they can be put back. Make that "
           "folder writable (or free space on its disk) to have this again.";
}

// Hands over the lines and clears them, so only the first call after the restore returns them.
std::vector<std::string> PulseAudioVolumes::restoreVolumesOfAnEndedRun() {
    std::lock_guard guard(mutex_);
    restoreEndedRunLocked();
    return std::exchange(restoreLines_, {});
}

void PulseAudioVolumes::restoreEndedRunLocked() {
    // The exchange marks the work done even when it stops early. An unreadable file is not tried
    // again in this run.
    if (std::exchange(endedRunRestored_, true) || !restoreFile_) return;
    std::vector<std::string>& lines = restoreLines_;
    auto contents = restoreFile_->read();
    if (!contents) return;
    const std::string where = "Volumes to restore (" + restoreFile_->path().string() + "): ";
    // A file past its bounds is not used at all, only moved aside and reported.
    if (contents->pastTheBound) {
        // Told once: it is out of the way of every later start.
        const auto aside = restoreFile_->setAside();
        const std::string reason = contents->ignored.empty() ? std::string("it is too large") : contents->ignored.front();
        lines.push_back(where + "ignored, " + reason +
                        (aside ? "; set aside as " + aside->string() : "; it could not be set aside"));
        return;
    }
    // This run's own changes, or those of a copy that is still recording, are not leftovers.
    if (contents->pid == ::getpid() || isAnotherRunningCopy(contents->pid)) return;
    for (const auto& ignored : contents->ignored) lines.push_back(where + "ignored, " + ignored);
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext();
    // Without a server the file is left as it is, so the next start tries again. This run does not
    // retry, because the restore is already marked done.
    if (!context) {
        for (const auto& device : contents->devices)
            lines.push_back(describe(device) + " not restored yet: the sound server is not available");
        return;
    }
    std::vector<VolumeRestoreFile::Device> remaining;
    std::vector<std::string> gone;
    for (const auto& device : contents->devices) {
        DeviceState current;
        current.name = device.name;
        if (!readState(*connection_, context, device.sink, current)) {
            gone.push_back(describe(device));
            continue;
        }
        // Left alone only when the volume matches neither what was set nor the original. A device
        // already at its original volume still gets its mute written back.
        if (!pa_cvolume_equal(&current.volume, &device.applied) && !pa_cvolume_equal(&current.volume, &device.original)) {
            lines.push_back(describe(device) + " not restored: it was changed since");
            continue;
        }
        if (!writeState(*connection_, context, device.sink, device.name, device.original, device.originalMuted)) {
            lines.push_back(describe(device) + " could not be restored; trying again at the next start");
            // Only these entries stay in the file. Devices changed since, and devices that are
            // gone, are dropped.
            remaining.push_back(device);
            continue;
        }
        lines.push_back(describe(device) + " restored: an earlier run ended during a recording");
    }
    if (!gone.empty()) {
        // One line for them all, naming a few.
        constexpr std::size_t kNamed = 3;
        std::string named;
        // For five gone devices this gives "A, B, C and 2 more" and the line "5 devices are gone,
        // not restored: ...".
        for (std::size_t i = 0; i < gone.size() && i < kNamed; ++i) named += (i ? ", " : "") + gone[i];
        if (gone.size() > kNamed) named += " and " + std::to_string(gone.size() - kNamed) + " more";
        lines.push_back(std::to_string(gone.size()) + (gone.size() == 1 ? " device is" : " devices are") +
                        " gone, not restored: " + named);
    }
    // The file keeps the ended run's pid, so the entries left in it are still treated as leftovers
    // at the next start.
    contents->devices = std::move(remaining);
    (void)restoreFile_->write(*contents);
}

}  // namespace zd
