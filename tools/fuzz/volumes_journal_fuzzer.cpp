// libFuzzer harness: the journal of volumes to restore (volumes-to-restore.json) as
// VolumeRestoreFile reads it at every start. Any file must read as devices and notes of what was
// left out, never as an exception; what was read must write and read back alike.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/audio/volume_restore_file.h"

namespace {

const std::filesystem::path& journal() {
    static const std::filesystem::path path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "zd-fuzz-journal-XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        return std::filesystem::path(folder) / "volumes-to-restore.json";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(journal(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::streamsize>(size));
    const zd::VolumeRestoreFile file(journal());
    const auto contents = file.read();
    if (!contents) std::abort();  // the file is there
    if (!contents->devices.empty()) {
        if (!file.write(*contents)) std::abort();
        const auto again = file.read();
        if (!again || again->devices != contents->devices || !again->ignored.empty()) std::abort();
    }
    return 0;
}
