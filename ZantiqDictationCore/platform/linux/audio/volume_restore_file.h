#pragma once

#include <pulse/volume.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zd {

// The volumes a recording changed and has not put back yet, on disk: written before a volume is
// changed and emptied once it is back, so that a run that was killed (or lost its power) in the
// middle of a recording leaves behind what the next start needs to put the speakers and the
// microphone back. One small JSON file; every write replaces it whole (temporary file, fsync,
// rename). Any thread; callers serialise their writes.
class VolumeRestoreFile {
public:
    struct Device {
        bool sink = true;                // output (sink) or input (source)
        std::string name;                // the sound server's device name
        pa_cvolume original{};           // per channel, before the change
        int originalMuted = 0;
        pa_cvolume applied{};            // what the change set
        bool operator==(const Device& other) const;
    };
    struct Contents {
        pid_t pid = 0;                   // the process that changed the volumes
        std::vector<Device> devices;
        // What a damaged file held that was left out, in words for the log ("device entry 2 is
        // damaged"); never written.
        std::vector<std::string> ignored;
        // The file is larger, or lists more devices, than any this program writes: it was not
        // read (or not used), and belongs aside (setAside()).
        bool pastTheBound = false;
    };

    // No run notes more than the default output and input of its recordings; a file past these
    // bounds was not written by this program (or was damaged), and reading it whole could hold
    // up a recording.
    static constexpr std::uintmax_t kMaxBytes = 64 * 1024;
    static constexpr std::size_t kMaxDevices = 32;

    explicit VolumeRestoreFile(std::filesystem::path path);
    // $XDG_STATE_HOME/<bundle id>/volumes-to-restore.json; empty without a home.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return path_; }
    // None when there is no file. A file that cannot be understood reads as empty contents, and an
    // entry of it that cannot (a member missing or of another type) is left out; both are named
    // in `ignored`. A file past the bounds reads as empty contents marked `pastTheBound`, unread
    // beyond its size. Never throws on what the file holds.
    std::optional<Contents> read() const;
    // Renames the file to the first free "<name>.set-aside", "<name>.set-aside-2", ...: kept for
    // whoever wants to look at it, out of the way of every later read. The new path, or none when
    // it could not be moved.
    std::optional<std::filesystem::path> setAside() const;
    // What kept a write from happening.
    enum class WriteError {
        cannotWrite,     // the folder cannot be written (permissions, a full disk, no folder)
        folderInTheWay,  // a folder stands at the file's path and could not be moved aside
    };
    // Replaces the file; contents without devices remove it. A folder at the file's path is moved
    // aside first (renamed "<name>.folder", nothing in it lost), so that it does not stop every
    // later write. On failure the earlier file, if any, is unchanged.
    std::expected<void, WriteError> write(const Contents& contents) const;

private:
    std::filesystem::path path_;
};

}  // namespace zd
