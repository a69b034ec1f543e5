#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.h"

namespace zd {

// Where the user's files live, and moves that also work across file systems.
struct FileSystem {
    // What tells one version of a file from the next: replaced (another inode), rewritten (size
    // or modification time).
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    // None when the path names nothing (links are followed).
    static std::optional<FileIdentity> identity(const std::filesystem::path& path);

    // UserFolders::dataHome(): $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static std::optional<std::filesystem::path> applicationSupportDirectory();
    // UserFolders::stateHome(): $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
    static std::optional<std::filesystem::path> stateDirectory();
    // The user's runtime folder, $XDG_RUNTIME_DIR: only an absolute path to a folder of this user
    // that no one else can enter (0700). Otherwise an error that says why; never a stand-in such
    // as the working folder or a shared temporary one.
    static std::expected<std::filesystem::path, Error> runtimeDirectory();
    // $TMPDIR when it is an absolute path, else the system's temporary folder.
    static std::filesystem::path temporaryDirectory();
    // `path` as a folder only this user can enter: created 0700 where missing (its missing
    // parents too), tightened to 0700 when it exists and is the user's. An error when it is a
    // link, not a folder, or another user's.
    static std::expected<std::filesystem::path, Error> privateDirectory(const std::filesystem::path& path);
    // Creates `path` for writing, readable by the user only (0600), failing when anything is there
    // already, a link included. Returns the open descriptor (close-on-exec), which the caller owns.
    static std::expected<int, Error> createExclusive(const std::filesystem::path& path);
    // Writes `text` to `file`, readable by the user only (0600) and never through a link: a new
    // file in place of whatever was there, or appended to the user's own file.
    enum class WriteMode { replace, append };
    static std::expected<void, Error> writePrivately(const std::filesystem::path& file, const std::string& text,
                                                     WriteMode mode = WriteMode::replace);
    // Whether `path` itself (not followed) is a regular file that belongs to this user.
    static bool isOwnRegularFile(const std::filesystem::path& path);
    // True while another open file holds the exclusive lock (flock) that a file's writer takes for
    // as long as it writes; false for a file nobody writes, or that cannot be opened.
    static bool isLockedByWriter(const std::filesystem::path& path);
    // Moves `from` to `to`, replacing a file there in one step: rename(2), else (another file
    // system) a copy beside the target renamed over it, then `from` is removed. On failure `to`
    // is left as it was and `from` still exists.
    // When the copy would not fit on the target's disk it is not tried, and the error is
    // noSpaceMessage() for that folder (ENOSPC).
    static std::expected<void, Error> moveReplacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
    // What the user reads when `needed` bytes (0: not known) do not fit in `folder`: the folder,
    // the space needed and the space free, and what to do.
    static std::string noSpaceMessage(const std::filesystem::path& folder, std::uintmax_t needed = 0);
    // A failure for lack of space, with noSpaceMessage() as its text; and whether an error is one.
    static Error noSpaceError(const std::filesystem::path& folder, std::uintmax_t needed = 0);
    static bool isNoSpace(const Error& error);
    // "1.4 GB", "310 MB", "12 KB", "512 bytes" (powers of 1000, as file managers show sizes).
    static std::string sizeText(std::uintmax_t bytes);
    // Writes `contents` to `to` in one step: a file beside it, written out to the disk, renamed over
    // it; readers and a run after a crash or a power loss find the old file or the whole new one.
    // The file is the user's own (0600). On failure `to` is left as it was.
    static std::expected<void, Error> writeReplacing(const std::filesystem::path& to, std::string_view contents);
    // The file that `path` would have replaced when it is what a writeReplacing cut short (the
    // process killed before its rename) left beside it: "<to>.XXXXXX" (six letters or digits).
    static std::optional<std::filesystem::path> replacingLeftoverTarget(const std::filesystem::path& path);
};

}  // namespace zd
