/*
 * Keeps the journal of changed device volumes as one JSON file. write() stores each device's kind,
 * name, original per-channel volume, mute flag and applied volume under the writer's process id.
 * read() parses the file back, refusing sizes, counts and shapes outside what write() produces.
 * Damaged entries are skipped and described in `ignored` instead of failing the whole read, and
 * oversized files are flagged so the caller can setAside() them. A folder at the file's path, and
 * a file set aside, are renamed out of the way with moveAside, never deleted.
 */
#include "platform/linux/audio/volume_restore_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/app_resources.h"
#include "platform/file_system.h"
#include "platform/json_member.h"

namespace zd {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Stores each channel's raw pa_volume_t, so a volume reads back exactly; two channels at the
// normal level become [65536, 65536].
Json channelsOf(const pa_cvolume& volume) {
    Json list = Json::array();
    for (uint8_t c = 0; c < volume.channels; ++c) list.push_back(volume.values[c]);
    return list;
}

// Accepts only a non-empty array of at most PA_CHANNELS_MAX unsigned integers, none above
// PA_VOLUME_MAX. Negatives, fractions, strings or too many channels give none.
std::optional<pa_cvolume> volumeFrom(const Json& list) {
    if (!list.is_array() || list.empty() || list.size() > PA_CHANNELS_MAX) return std::nullopt;
    pa_cvolume volume{};
    volume.channels = static_cast<uint8_t>(list.size());
    for (std::size_t c = 0; c < list.size(); ++c) {
        if (!list[c].is_number_unsigned()) return std::nullopt;
        const auto value = list[c].get<std::uint64_t>();
        if (value > PA_VOLUME_MAX) return std::nullopt;
        volume.values[c] = static_cast<pa_volume_t>(value);
    }
    return volume;
}

// Renames what stands at `path` to the first free "<path><suffix>", "<path><suffix>-2", ...:
// what it holds is kept, and the path is free again. Where it went, or none.
std::optional<fs::path> moveAside(const fs::path& path, const std::string& suffix) {
    // At most 100 names are tried, for example "volumes-to-restore.json.set-aside", then
    // "volumes-to-restore.json.set-aside-2"; past that, nothing is moved.
    for (int n = 1; n <= 100; ++n) {
        fs::path aside = path;
        aside += n == 1 ? suffix : suffix + "-" + std::to_string(n);
        std::error_code ec;
        // symlink_status also counts a dangling link as a taken name.
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        // RENAME_NOREPLACE: never over something that appeared meanwhile.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        // Only a name taken during the race moves on to the next one; a missing source or any
        // other error gives up.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// A folder that stands where the file belongs goes to "<name>.folder".
bool moveFolderAside(const fs::path& path) { return moveAside(path, ".folder").has_value(); }

}  // namespace

// pa_cvolume_equal compares channel counts and every channel, so volumes that differ in a single
// channel are unequal.
bool VolumeRestoreFile::Device::operator==(const Device& other) const {
    return sink == other.sink && name == other.name && pa_cvolume_equal(&original, &other.original) &&
           originalMuted == other.originalMuted && pa_cvolume_equal(&applied, &other.applied);
}

VolumeRestoreFile::VolumeRestoreFile(fs::path path) : path_(std::move(path)) {}

fs::path VolumeRestoreFile::defaultPath() {
    const auto state = FileSystem::stateDirectory();
    // Without a state folder the path is empty, which read() treats as no file and write() as
    // cannotWrite.
    if (!state) return {};
    const std::string id = AppResources::current()->applicationId().value_or(AppResources::kApplicationId);
    return *state / id / "volumes-to-restore.json";
}

std::optional<VolumeRestoreFile::Contents> VolumeRestoreFile::read() const {
    std::error_code ec;
    // An error while checking whether the file exists also reads as no file.
    if (path_.empty() || !fs::exists(path_, ec)) return std::nullopt;
    Contents contents;
    // A folder of the same name would make the stream's read throw.
    if (!fs::is_regular_file(path_, ec)) {
        contents.ignored.push_back("it is not a file");
        return contents;
    }
    // A size that cannot be read is treated like one past the bound.
    if (const auto size = fs::file_size(path_, ec); ec || size > kMaxBytes) {
        contents.ignored.push_back("it is larger than " + std::to_string(kMaxBytes / 1024) +
                                   " KiB, more than this program writes");
        contents.pastTheBound = true;
        return contents;
    }
    std::ifstream in(path_);
    std::string text;
    // One byte more than the bound is requested, so a file that grew since the size check shows up
    // below.
    text.resize(kMaxBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Grown past the bound since its size was looked at.
    if (text.size() > kMaxBytes) {
        contents.ignored.push_back("it is larger than " + std::to_string(kMaxBytes / 1024) +
                                   " KiB, more than this program writes");
        contents.pastTheBound = true;
        return contents;
    }
    // Parsing without exceptions turns malformed text into a discarded value instead of a throw.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        contents.ignored.push_back("the file is not a JSON object");
        return contents;
    }
    // A pid that is present but invalid is noted and left at 0; a missing one stays 0 without a
    // note.
    if (json.contains("pid")) {
        if (auto pid = jsonMember<pid_t>(json, "pid")) contents.pid = *pid;
        else contents.ignored.push_back("its process id is not a process id");
    }
    const auto devices = json.find("devices");
    // A file without a device list reads as no devices and no note; a list of another type is
    // noted.
    if (devices == json.end() || !devices->is_array()) {
        if (devices != json.end()) contents.ignored.push_back("its device list is not a list");
        return contents;
    }
    // With 33 or more entries, the whole file is marked pastTheBound and none of its entries are
    // read.
    if (devices->size() > kMaxDevices) {
        contents.ignored.push_back("it lists " + std::to_string(devices->size()) + " devices, more than this program writes");
        contents.pastTheBound = true;
        return contents;
    }
    for (std::size_t index = 0; index < devices->size(); ++index) {
        const Json& entry = (*devices)[index];
        const auto kind = jsonMember<std::string>(entry, "kind");
        const auto name = jsonMember<std::string>(entry, "name");
        // Members are looked up only on objects, so an entry that is a number or a string fails as
        // damaged instead of throwing.
        const auto original = volumeFrom(entry.is_object() ? entry.value("volume", Json()) : Json());
        const auto applied = volumeFrom(entry.is_object() ? entry.value("applied", Json()) : Json());
        const auto muted = jsonMember<bool>(entry, "muted");
        // muted may be absent (read as not muted), but when present it must be a boolean; index +
        // 1 numbers the entries from 1 in the note.
        if ((kind != "sink" && kind != "source") || !name || name->empty() || !original || !applied ||
            (entry.contains("muted") && !muted)) {
            contents.ignored.push_back("device entry " + std::to_string(index + 1) + " is damaged");
            continue;
        }
        contents.devices.push_back(Device{.sink = kind == "sink",
                                          .name = *name,
                                          .original = *original,
                                          .originalMuted = muted.value_or(false) ? 1 : 0,
                                          .applied = *applied});
    }
    return contents;
}

std::optional<fs::path> VolumeRestoreFile::setAside() const {
    if (path_.empty()) return std::nullopt;
    return moveAside(path_, ".set-aside");
}

std::expected<void, VolumeRestoreFile::WriteError> VolumeRestoreFile::write(const Contents& contents) const {
    if (path_.empty()) return std::unexpected(WriteError::cannotWrite);
    std::error_code ec;
    // symlink_status keeps a link to a folder from counting as a folder here; such a link is
    // removed or replaced like a file.
    const bool folder = fs::is_directory(fs::symlink_status(path_, ec));
    if (contents.devices.empty()) {
        // Nothing to note: a folder there holds no journal, and is left as it is.
        if (folder) return {};
        // Removing a file that is not there is not an error, so an empty journal with no file
        // succeeds.
        fs::remove(path_, ec);
        if (ec) return std::unexpected(WriteError::cannotWrite);
        return {};
    }
    // A folder that cannot be moved aside is reported on its own, because no file can be written
    // over it.
    if (folder && !moveFolderAside(path_)) return std::unexpected(WriteError::folderInTheWay);
    // An error here is not checked; writeReplacing then fails and reports cannotWrite.
    fs::create_directories(path_.parent_path(), ec);
    Json devices = Json::array();
    for (const Device& device : contents.devices) {
        // ordered_json keeps this member order in the file.
        devices.push_back(Json{{"kind", device.sink ? "sink" : "source"},
                               {"name", device.name},
                               {"volume", channelsOf(device.original)},
                               {"muted", device.originalMuted != 0},
                               {"applied", channelsOf(device.applied)}});
    }
    // Only pid and devices are stored; ignored and pastTheBound stay in memory.
    const Json json{{"pid", contents.pid}, {"devices", devices}};
    // Two-space indent; invalid UTF-8 in a device name is replaced instead of making dump throw.
    const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (!FileSystem::writeReplacing(path_, text)) return std::unexpected(WriteError::cannotWrite);
    return {};
}

}  // namespace zd
