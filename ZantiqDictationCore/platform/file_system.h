#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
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
    // parents too), closed to others when it exists and is the user's (what the user took away
    // from themselves, write access say, is not given back). An error when it is a link, not a
    // folder, or another user's.
    static std::expected<std::filesystem::path, Error> privateDirectory(const std::filesystem::path& path);
    // Creates `path` for writing, readable by the user only (0600), failing when anything is there
    // already, a link included. Returns the open descriptor (close-on-exec), which the caller owns.
    static std::expected<UniqueFd, Error> createExclusive(const std::filesystem::path& path);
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
    // noSpaceMessage() for that folder (ENOSPC); when a folder it must change refuses writing,
    // the error is unwritableFolderError() for that folder.
    static std::expected<void, Error> moveReplacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
    // What the user reads when `needed` bytes (0: not known) do not fit in `folder`: the folder,
    // the space needed and the space free, and what to do.
    static std::string noSpaceMessage(const std::filesystem::path& folder, std::uintmax_t needed = 0);
    // A failure for lack of space, with noSpaceMessage() as its text; and whether an error is one.
    static Error noSpaceError(const std::filesystem::path& folder, std::uintmax_t needed = 0);
    static bool isNoSpace(const Error& error);
    // A failure because `folder` cannot be written to (read-only: its permissions, or its file
    // system mounted read-only; `code` is the errno that said so), naming the folder and what to
    // do; and whether an error is one.
    static Error unwritableFolderError(const std::filesystem::path& folder, int code);
    static bool isUnwritableFolder(const Error& error);
    // "1.4 GB", "310 MB", "12 KB", "512 bytes" (powers of 1000, as file managers show sizes).
    static std::string sizeText(std::uintmax_t bytes);
    // Writes `contents` to `to` in one step: a file beside it under a name no one can guess,
    // written out to the disk, renamed over it, and the rename written out too; readers and a run
    // after a crash or a power loss find the old file or the whole new one. The file is the
    // user's own (0600). On failure `to` is left as it was. Blocks on the disk (fsync): call it
    // from a worker, never from the main thread.
    static std::expected<void, Error> writeReplacing(const std::filesystem::path& to, std::string_view contents);
    // The file that `path` would have replaced when it is what a writeReplacing cut short (the
    // process killed before its rename) left beside it: "<to>.XXXXXX" (six letters or digits).
    static std::optional<std::filesystem::path> replacingLeftoverTarget(const std::filesystem::path& path);

    // A folder held open and reached through its descriptor: its entries are listed, read,
    // written, moved in and removed relative to it, never through a link, so a link put in place
    // of the folder (when opened with Links::refuse) or of one of its entries is never followed.
    // Move-only. Every call blocks on the disk: any thread but the main one.
    class Folder {
    public:
        enum class Links { refuse, follow };  // whether `path` itself may be a link to the folder
        struct Entry {
            std::string name;
            bool ownRegularFile = false;  // a plain file of this user: not a link, not a folder
            std::uintmax_t size = 0;
            std::chrono::system_clock::time_point modified;
        };
        enum class Existing { replace, refuse };

        static std::expected<Folder, Error> open(const std::filesystem::path& path, Links links = Links::refuse);
        Folder(Folder&& other) noexcept = default;
        Folder& operator=(Folder&& other) noexcept = default;

        const std::filesystem::path& path() const { return path_; }
        // Every entry but "." and "..", as it is (a link is an entry that is not a regular file).
        std::expected<std::vector<Entry>, Error> entries() const;
        // The entry `name`, or none when nothing has that name.
        std::optional<Entry> entry(std::string_view name) const;
        // The contents of the user's own plain file `name`; an error for a link or anything else.
        std::expected<std::string, Error> read(std::string_view name) const;
        // Removes the entry `name` itself (a link, not what it points to); never a folder. Nothing
        // there is no error.
        std::expected<void, Error> remove(std::string_view name) const;
        std::expected<void, Error> setModified(std::string_view name, std::chrono::system_clock::time_point when) const;
        // Moves the file `from` in as `name`, never over anything already there (EEXIST): a rename
        // that does not replace, else (another file system) a copy written out beside it and then
        // given the name. On failure nothing is left under `name` and `from` is where it was.
        std::expected<void, Error> moveIn(const std::filesystem::path& from, std::string_view name) const;
        // Writes `contents` as `name` in one step, as writeReplacing() does; with Existing::refuse
        // an entry already under that name is kept and the write fails with EEXIST.
        std::expected<void, Error> write(std::string_view name, std::string_view contents,
                                         Existing existing = Existing::replace) const;

    private:
        Folder(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}
        int fd() const { return descriptor_.get(); }
        // A new file beside `name`, "<name>.XXXXXX", created for writing; answers its name.
        std::expected<std::pair<UniqueFd, std::string>, Error> createTemporary(std::string_view name) const;

        UniqueFd descriptor_;
        std::filesystem::path path_;
    };
};

}  // namespace zd
