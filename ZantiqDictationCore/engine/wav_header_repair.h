#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zd {

// Finishes the header of a WAV recording whose writer never did (a process killed while it
// recorded): the RIFF and data chunk sizes are set from what the file really holds, and a last
// frame cut in half is dropped. Plain C++ file work; any thread.
class WavHeaderRepair {
public:
    // True when the header was rewritten, false when it was already right; an error for a file
    // that is not a PCM WAV recording (it is left as it is then).
    static std::expected<bool, std::string> repair(const std::filesystem::path& file);
};

}  // namespace zd
