/*
 * Wraps POSIX calls for the program's file handling: owner-only folders and files, ownership and
 * lock checks, moves across file systems, and messages for full or read-only disks. Failures
 * become Error values holding a SystemError. Full-disk errors use no_space_on_device so isNoSpace
 * can find them, and read-only folders get a category of their own so isUnwritableFolder can.
 * Folder keeps an open directory descriptor and works relative to it with *at calls on plain
 * names. Its write and moveIn first fill a temporary from createTemporary, fsync it, then rename
 * or link it into place and fsync the folder.
 */
#include "platform/file_system.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/user_folders.h"
#include "runtime/uuid.h"

namespace zd {
namespace fs = std::filesystem;

namespace {

// Joins the caller's text with the system's message. For example, "Cannot create /x" with ENOENT
// becomes "Cannot create /x: No such file or directory".
Error fileError(const std::error_code& ec, const std::string& what) {
    return SystemError{ec, what + ": " + ec.message()};
}

// Wraps a raw errno in the generic category, so comparisons with std::errc values hold.
Error errnoError(int code, const std::string& what) {
    return fileError(std::error_code(code, std::generic_category()), what);
}

// These three errno values mean the folder refuses writing. moveError, createTemporary and
// Folder::write send them to unwritableFolderError rather than to a plain message.
bool refusesWriting(int code) { return code == EACCES || code == EPERM || code == EROFS; }

// Of the folders a move changes, the one that refuses writing: the target's unless only the
// source's does.
fs::path unwritableOf(const fs::path& from, const fs::path& to) {
    // A folder refuses when access(W_OK) fails or when statvfs reports its volume mounted
    // read-only.
    const auto refuses = [](const fs::path& folder) {
        struct statvfs volume {};
        return ::access(folder.c_str(), W_OK) != 0 ||
               (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0);
    };
    // A bare file name has an empty parent; "." stands in so that access and statvfs get a real
    // path.
    const fs::path target = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    const fs::path source = from.parent_path().empty() ? fs::path(".") : from.parent_path();
    // Example: moving /ro/a to /home/b while only /ro refuses names /ro. If neither folder
    // refuses, or both do, the target's folder is named.
    return !refuses(target) && refuses(source) ? source : target;
}

Error moveError(int code, const fs::path& from, const fs::path& to) {
    if (refusesWriting(code)) return FileSystem::unwritableFolderError(unwritableOf(from, to), code);
    return errnoError(code, "Cannot move " + from.string());
}

// Writes until every byte is out, since write may return a short count; EINTR retries. A zero
// return would loop forever, so it becomes EIO. The errno itself is returned so that callers
// choose the message.
std::expected<void, int> writeAll(int fd, std::string_view contents) {
    for (std::size_t done = 0; done < contents.size();) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Six letters or digits no one can guess, as mkstemp(3) fills in its "XXXXXX".
std::string unpredictableSuffix() {
    // 62 characters, the alphabet mkstemp fills its suffix from.
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for; the loop keeps asking until six bytes are
    // in and stops on any other failure.
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // getrandom(2) fails only before the kernel's pool is ready at boot; a UUID's bits then.
    if (got < sizeof random) {
        const std::string uuid = UUID::uuidString();
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(uuid[i * 5] ^ (i * 37));
    }
    std::string suffix(6, 'X');
    // Each random byte picks a character by remainder: byte 200 gives 200 % 62 = 14, which is 'O'.
    for (std::size_t i = 0; i < suffix.size(); ++i) suffix[i] = letters[random[i] % letters.size()];
    return suffix;
}

}  // namespace

// Device, inode, size and modification time taken together, so a file that is replaced or
// rewritten compares unequal. stat follows links, and a failed stat gives none. The time is in
// nanoseconds: 2 s plus 5 ns is 2000000005.
std::optional<FileSystem::FileIdentity> FileSystem::identity(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<fs::path> FileSystem::applicationSupportDirectory() { return UserFolders::dataHome(); }

std::optional<fs::path> FileSystem::stateDirectory() { return UserFolders::stateHome(); }

// Every refusal reports permission_denied with a reason. The checks run in order: the variable is
// set, the path is absolute, it is a folder and not a link (lstat), the effective user owns it,
// and no group or other bits are set.
std::expected<fs::path, Error> FileSystem::runtimeDirectory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    const auto refuse = [](std::string why) {
        return std::unexpected(Error(SystemError{std::make_error_code(std::errc::permission_denied), std::move(why)}));
    };
    if (!value || !*value)
        return refuse("No private runtime folder: XDG_RUNTIME_DIR is not set (the desktop session sets it at login).");
    const fs::path path(value);
    if (!path.is_absolute()) return refuse("No private runtime folder: XDG_RUNTIME_DIR (" + path.string() + ") is not an absolute path.");
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return refuse("No private runtime folder: " + path.string() + " (XDG_RUNTIME_DIR) is not a folder.");
    if (info.st_uid != ::geteuid())
        return refuse("No private runtime folder: " + path.string() + " (XDG_RUNTIME_DIR) belongs to another user.");
    // 077 covers every group and other bit: mode 0700 passes and 0750 is refused.
    if ((info.st_mode & 077) != 0)
        return refuse("No private runtime folder: other users can enter " + path.string() + " (XDG_RUNTIME_DIR).");
    return path;
}

fs::path FileSystem::temporaryDirectory() {
    // TMPDIR is used only when it is set, non-empty and absolute. Otherwise the library's choice
    // is used, and "/tmp" when that fails.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && fs::path(tmp).is_absolute()) return fs::path(tmp);
    std::error_code ec;
    auto path = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : path;
}

std::expected<fs::path, Error> FileSystem::privateDirectory(const fs::path& path) {
    std::error_code ec;
    // Parent folders get default modes, and their errors are ignored. Only the last folder is made
    // private, and a missing parent shows up in the mkdir or open below.
    if (path.has_parent_path() && path.parent_path() != path) fs::create_directories(path.parent_path(), ec);
    // EEXIST lets an existing folder through; its owner and mode are checked next instead.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), "Cannot create " + path.string()));
    // O_NOFOLLOW refuses a link in the final place. The checks below then use fstat and fchmod on
    // this open descriptor, so they act on the folder that was opened and not on the path again.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), path.string() + " is not a folder"));
    struct stat info {};
    const bool statted = ::fstat(fd.get(), &info) == 0;
    std::optional<Error> failure;
    if (!statted || info.st_uid != ::geteuid())
        failure = fileError(std::make_error_code(std::errc::permission_denied), path.string() + " belongs to another user");
    else if ((info.st_mode & 07077) != 0 && ::fchmod(fd.get(), info.st_mode & 0700) != 0)
        failure = fileError(std::error_code(errno, std::generic_category()), "Cannot make " + path.string() + " private");
    if (failure) return std::unexpected(*failure);
    return path;
}

std::expected<UniqueFd, Error> FileSystem::createExclusive(const fs::path& path) {
    // O_EXCL with O_NOFOLLOW fails when anything already has the name, a link included, so success
    // means a new file created here.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), "Cannot create " + path.string()));
    // The mode above is narrowed by the umask only, never widened; say it outright all the same.
    ::fchmod(fd.get(), 0600);
    return fd;
}

std::expected<void, Error> FileSystem::writePrivately(const fs::path& file, const std::string& text, WriteMode mode) {
    const bool append = mode == WriteMode::append;
    // In replace mode the old file is deleted first, so the O_EXCL open below makes a new 0600
    // file rather than writing into an existing file or through a link. Append mode opens the
    // existing file instead.
    if (!append) ::unlink(file.c_str());
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_EXCL), 0600));
    if (!fd)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), "Cannot write " + file.string()));
    ::fchmod(fd.get(), 0600);
    std::size_t written = 0;
    // Short writes continue from where they stopped and EINTR retries; a zero or failed write ends
    // the loop.
    while (written < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // errno is taken before reset() closes the descriptor, because close may change it.
    const int error = written < text.size() ? errno : 0;
    fd.reset();
    // A short write that left errno at 0 is reported as EIO.
    if (error || written < text.size())
        return std::unexpected(fileError(std::error_code(error ? error : EIO, std::generic_category()), "Cannot write " + file.string()));
    return {};
}

bool FileSystem::isOwnRegularFile(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// A shared non-blocking lock fails with EWOULDBLOCK only while another holder has an exclusive
// one. A file that cannot be opened counts as unlocked. A shared lock that succeeds is dropped
// again when fd closes.
bool FileSystem::isLockedByWriter(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::expected<void, Error> FileSystem::moveReplacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    // Only a cross-device rename falls back to copying; every other failure is reported at once.
    if (ec != std::errc::cross_device_link) return std::unexpected(moveError(ec.value(), from, to));
    // Another file system: copy next to the target first, so the target is replaced whole or not at all.
    const fs::path partial = to.parent_path() / ("." + to.filename().string() + "." + UUID::uuidString() + ".part");
    // A copy that cannot fit is not started: it would fail half-way, with a reason naming the copy.
    const auto size = fs::file_size(from, ec);
    const auto space = fs::space(to.parent_path(), ec);
    // When free space cannot be read the check is skipped, and the copy finds out for itself.
    if (!ec && space.available < size)
        return std::unexpected(noSpaceError(to.parent_path(), size));
    // The copy goes to a hidden name with a UUID in the target's folder, so the rename below stays
    // on one file system and replaces the target in one step.
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        // EDQUOT, a filled disk quota, is reported the same way as a full disk.
        if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT)
            return std::unexpected(noSpaceError(to.parent_path(), size));
        if (refusesWriting(ec.value())) return std::unexpected(unwritableFolderError(to.parent_path(), ec.value()));
        return std::unexpected(fileError(ec, "Cannot copy " + from.string()));
    }
    fs::rename(partial, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::unexpected(moveError(ec.value(), from, to));
    }
    // The source is removed last, and a failure to remove it is ignored, because the target
    // already holds the data.
    fs::remove(from, ec);
    return {};
}

std::string FileSystem::sizeText(std::uintmax_t bytes) {
    // Below 1000 bytes the exact count is shown, singular only for 1.
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides by 1000 until the value is below 999.95 or the units run out. Example: 1500000 bytes
    // gives 1500 KB, which is at least 999.95, so 1.5 MB. Example: 999960 bytes gives 999.96 KB,
    // so 0.99996 MB, which prints as "1.0 MB" rather than "1000 KB".
    for (value /= 1000; value >= 999.95 && unit + 1 < std::size(units); value /= 1000) ++unit;
    char text[32];
    // Values below 10 keep one decimal ("1.5 MB"); larger ones are rounded to whole units ("250
    // MB").
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string FileSystem::noSpaceMessage(const fs::path& folder, std::uintmax_t needed) {
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    std::string message = "There is not enough free space on the disk that holds " + folder.string();
    // With needed at 0 the "needed" part is left out: "…holds /data: 3.2 GB is free."
    if (needed > 0) message += ": " + sizeText(needed) + " is needed";
    // The free-space part is added only when fs::space succeeded.
    if (!ec) message += std::string(needed > 0 ? ", " : ": ") + sizeText(space.available) + " is free";
    return message + ". Free some space on that disk, then try again.";
}

Error FileSystem::noSpaceError(const fs::path& folder, std::uintmax_t needed) {
    return SystemError{std::make_error_code(std::errc::no_space_on_device), noSpaceMessage(folder, needed)};
}

bool FileSystem::isNoSpace(const Error& error) {
    const auto* system = error.as<SystemError>();
    return system && system->code == std::errc::no_space_on_device;
}

namespace {
// The category of unwritableFolderError(): its codes are errno values, told apart from a plain
// permission error of another kind (a file of another user) by the category.
class UnwritableFolderCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "unwritable folder"; }
    std::string message(int code) const override { return std::generic_category().message(code); }
    // Deferring to the generic category keeps checks such as code == std::errc::permission_denied
    // true for EACCES. The distinct category is still what lets isUnwritableFolder tell these
    // errors apart.
    bool equivalent(int code, const std::error_condition& condition) const noexcept override {
        return std::generic_category().default_error_condition(code) == condition;
    }
};
const UnwritableFolderCategory& unwritableFolderCategory() {
    // A single function-local instance, so that comparing categories, which compares their
    // addresses, matches every error made here.
    static const UnwritableFolderCategory category;
    return category;
}
}  // namespace

Error FileSystem::unwritableFolderError(const fs::path& folder, int code) {
    std::string message = "The folder " + folder.string() + " cannot be written to: it is read-only";
    // EROFS adds the read-only-mount note; EACCES and EPERM get the plain message.
    if (code == EROFS) message += " (its disk is mounted read-only)";
    message += ". Make it writable again, then try again.";
    return SystemError{std::error_code(code, unwritableFolderCategory()), std::move(message)};
}

bool FileSystem::isUnwritableFolder(const Error& error) {
    const auto* system = error.as<SystemError>();
    return system && system->code.category() == unwritableFolderCategory();
}

std::expected<void, Error> FileSystem::writeReplacing(const std::filesystem::path& to, std::string_view contents) {
    // A bare name writes into the current folder.
    const fs::path parent = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    // The folder may be reached through a link (a configuration folder kept elsewhere, say); the
    // file itself never is.
    auto folder = Folder::open(parent, Folder::Links::follow);
    if (!folder) return std::unexpected(folder.error());
    return folder->write(to.filename().string(), contents);
}

// A temporary name from createTemporary leads back to its target: "settings.json.aB3xYz" gives
// "settings.json" in the same folder. A name of seven characters or fewer gives none, as does one
// with no dot seven from the end or with anything but letters and digits among its last six.
std::optional<std::filesystem::path> FileSystem::replacingLeftoverTarget(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    constexpr std::size_t suffix = 7;  // ".XXXXXX", as mkstemp fills it in
    // name.size() must exceed 7, so at least one character stands before the dot.
    if (name.size() <= suffix || name[name.size() - suffix] != '.') return std::nullopt;
    const auto letters = std::string_view(name).substr(name.size() - suffix + 1);
    if (!std::ranges::all_of(letters, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return path.parent_path() / name.substr(0, name.size() - suffix);
}

// ---------------------------------------------------------------------------------------------
// Folder

std::expected<FileSystem::Folder, Error> FileSystem::Folder::open(const fs::path& path, Links links) {
    // Links::refuse adds O_NOFOLLOW for the folder's own name only; links among the folders above
    // it are still followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // errno is saved first, because the lstat below may overwrite it.
        const int code = errno;
        // O_NOFOLLOW on a link answers ELOOP, or ENOTDIR with O_DIRECTORY: say what it is.
        struct stat info {};
        if (links == Links::refuse && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return std::unexpected(errnoError(ELOOP, path.string() + " is a link, not a folder"));
        return std::unexpected(errnoError(code, "Cannot open the folder " + path.string()));
    }
    // The Folder takes over the open descriptor.
    return Folder(fd, path);
}

namespace {

FileSystem::Folder::Entry entryOf(std::string name, const struct stat& info) {
    FileSystem::Folder::Entry entry;
    entry.name = std::move(name);
    // True only for a regular file owned by the effective user. Entries are statted without
    // following links, so a link never counts.
    entry.ownRegularFile = S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    entry.size = static_cast<std::uintmax_t>(info.st_size);
    entry.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return entry;
}

// Keeps every operation inside the folder: "", ".", "..", and any name containing "/" are refused.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

std::expected<std::vector<FileSystem::Folder::Entry>, Error> FileSystem::Folder::entries() const {
    // A descriptor of its own for the listing: closedir() closes it, and the folder's stays.
    UniqueFd listing(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return std::unexpected(errnoError(errno, "Cannot list " + path_.string()));
    DIR* directory = ::fdopendir(listing.get());
    if (!directory) return std::unexpected(errnoError(errno, "Cannot list " + path_.string()));
    // Released only after fdopendir succeeds; until then UniqueFd closes it on the failure path.
    listing.release();
    std::vector<Entry> found;
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // and read afterwards to tell the two apart.
    errno = 0;
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // An entry that disappears between readdir and fstatat is skipped silently.
        if (::fstatat(fd(), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            found.push_back(entryOf(std::string(name), info));
        errno = 0;
    }
    const int code = errno;
    ::closedir(directory);
    if (code != 0) return std::unexpected(errnoError(code, "Cannot list " + path_.string()));
    return found;
}

std::optional<FileSystem::Folder::Entry> FileSystem::Folder::entry(std::string_view name) const {
    if (!isPlainName(name)) return std::nullopt;
    const std::string file(name);
    struct stat info {};
    // A missing entry or any stat failure gives none; a link is described as itself and not as
    // what it points to.
    if (::fstatat(fd(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return entryOf(file, info);
}

std::expected<std::string, Error> FileSystem::Folder::read(std::string_view name) const {
    const std::string file(name);
    const fs::path shown = path_ / file;
    if (!isPlainName(name)) return std::unexpected(errnoError(EINVAL, "Cannot read " + shown.string()));
    // O_NONBLOCK keeps the open from hanging on a FIFO placed under the name, and O_NOFOLLOW
    // refuses links. The fstat below then rejects anything that is not a regular file the user
    // owns.
    const UniqueFd opened(::openat(fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!opened) return std::unexpected(errnoError(errno, "Cannot read " + shown.string()));
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::unexpected(errnoError(EPERM, "Cannot read " + shown.string() + ", which is not the user's own file"));
    }
    std::string contents;
    char buffer[8192];
    // Reads to the end of the file in 8 KB pieces, retrying on EINTR.
    for (;;) {
        const ssize_t n = ::read(opened.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errnoError(errno, "Cannot read " + shown.string()));
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    return contents;
}

std::expected<void, Error> FileSystem::Folder::remove(std::string_view name) const {
    const std::string file(name);
    if (!isPlainName(name)) return std::unexpected(errnoError(EINVAL, "Cannot remove " + (path_ / file).string()));
    // ENOENT counts as success, so removing an entry that is already gone is fine.
    if (::unlinkat(fd(), file.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(errnoError(errno, "Cannot remove " + (path_ / file).string()));
    return {};
}

std::expected<void, Error> FileSystem::Folder::setModified(std::string_view name,
                                                           std::chrono::system_clock::time_point when) const {
    const std::string file(name);
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    // The first timespec, the access time, is UTIME_OMIT and stays as it is; only the modification
    // time is set. floor keeps the nanoseconds in range for times before the epoch: -1.5 s becomes
    // -2 s plus 500000000 ns.
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(seconds.count()),
         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())}};
    if (!isPlainName(name) || ::utimensat(fd(), file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errnoError(isPlainName(name) ? errno : EINVAL,
                                          "Cannot set the time of " + (path_ / file).string()));
    return {};
}

std::expected<std::pair<UniqueFd, std::string>, Error> FileSystem::Folder::createTemporary(std::string_view name) const {
    // Tries up to 100 suffixes. EEXIST means the name is taken and leads to a new suffix; any
    // other error stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = std::string(name) + "." + unpredictableSuffix();
        UniqueFd created(::openat(fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (created) {
            ::fchmod(created.get(), 0600);  // the umask narrows the mode only; say it outright all the same
            return std::pair{std::move(created), std::move(temporary)};
        }
        if (errno != EEXIST) {
            const int code = errno;
            if (refusesWriting(code)) return std::unexpected(unwritableFolderError(path_, code));
            // No size is given here, so the message leaves out how much is needed.
            if (code == ENOSPC || code == EDQUOT) return std::unexpected(noSpaceError(path_));
            return std::unexpected(errnoError(code, "Cannot write " + (path_ / std::string(name)).string()));
        }
    }
    return std::unexpected(errnoError(EEXIST, "Cannot write " + (path_ / std::string(name)).string()));
}

std::expected<void, Error> FileSystem::Folder::write(std::string_view name, std::string_view contents,
                                                     Existing existing) const {
    const fs::path target = path_ / std::string(name);
    // The name is checked before any temporary is made, so a bad name leaves nothing behind.
    if (!isPlainName(name)) return std::unexpected(errnoError(EINVAL, "Cannot write " + target.string()));
    auto created = createTemporary(name);
    if (!created) return std::unexpected(created.error());
    UniqueFd out = std::move(created->first);
    const std::string& temporary = created->second;
    int failure = 0;
    // The steps run in order: write everything, fsync, close. The first failure is kept, fsync is
    // skipped after a failure, and close always runs.
    if (auto written = writeAll(out.get(), contents); !written) failure = written.error();
    if (failure == 0 && ::fsync(out.get()) != 0) failure = errno;
    if (const int closed = out.close(); closed != 0 && failure == 0) failure = closed;
    if (failure == 0) {
        const std::string file(name);
        // renameat replaces an existing target in one step. RENAME_NOREPLACE instead fails with
        // EEXIST when the name is taken.
        const int renamed = existing == Existing::replace
                                ? ::renameat(fd(), temporary.c_str(), fd(), file.c_str())
                                : ::renameat2(fd(), temporary.c_str(), fd(), file.c_str(), RENAME_NOREPLACE);
        if (renamed != 0) failure = errno;
        // A file system without a rename that refuses to replace: a link does not replace either.
        if (failure == EINVAL && existing == Existing::refuse) {
            failure = ::linkat(fd(), temporary.c_str(), fd(), file.c_str(), 0) == 0 ? 0 : errno;
            if (failure == 0) ::unlinkat(fd(), temporary.c_str(), 0);
        }
    }
    // On any failure the temporary is removed, so no partial file remains. An EEXIST from refuse
    // mode ends in the generic "Cannot write" message.
    if (failure != 0) {
        ::unlinkat(fd(), temporary.c_str(), 0);
        if (failure == ENOSPC || failure == EDQUOT) return std::unexpected(noSpaceError(path_, contents.size()));
        if (refusesWriting(failure)) return std::unexpected(unwritableFolderError(path_, failure));
        return std::unexpected(errnoError(failure, "Cannot write " + target.string()));
    }
    // The rename is on the disk only once the folder is. The new file is in place by now: a
    // folder that cannot be flushed (some file systems refuse it) does not undo the write.
    ::fsync(fd());
    return {};
}

std::expected<void, Error> FileSystem::Folder::moveIn(const fs::path& from, std::string_view name) const {
    const std::string file(name);
    const fs::path target = path_ / file;
    if (!isPlainName(name)) return std::unexpected(errnoError(EINVAL, "Cannot move " + from.string()));
    // from is resolved against the working directory (AT_FDCWD), and the target never replaces an
    // existing entry.
    if (::renameat2(AT_FDCWD, from.c_str(), fd(), file.c_str(), RENAME_NOREPLACE) == 0) return {};
    int code = errno;
    if (code == EINVAL) {
        // A file system without a rename that refuses to replace: a link does not replace either.
        if (::linkat(AT_FDCWD, from.c_str(), fd(), file.c_str(), 0) == 0) {
            // When the source cannot be unlinked after the link succeeded, the new link is removed
            // again, so the file still exists only once.
            if (::unlink(from.c_str()) != 0) {
                code = errno;
                ::unlinkat(fd(), file.c_str(), 0);
                return std::unexpected(moveError(code, from, target));
            }
            return {};
        }
        code = errno;
    }
    if (code == EEXIST) return std::unexpected(errnoError(EEXIST, "Cannot move " + from.string() + " to " + target.string()));
    // EXDEV means the source is on another file system; that case alone falls through to the copy
    // below.
    if (code != EXDEV) return std::unexpected(moveError(code, from, target));

    // Another file system: a copy written out beside the target, then given the name.
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) return std::unexpected(errnoError(errno, "Cannot move " + from.string()));
    struct stat info {};
    struct statvfs volume {};
    // Free space is f_bavail blocks times f_frsize: 1000 blocks of 4096 bytes is 4096000 bytes.
    // When fstat or fstatvfs fails the check is skipped.
    if (::fstat(source.get(), &info) == 0 && ::fstatvfs(fd(), &volume) == 0 &&
        static_cast<std::uintmax_t>(volume.f_bavail) * volume.f_frsize < static_cast<std::uintmax_t>(info.st_size))
        return std::unexpected(noSpaceError(path_, static_cast<std::uintmax_t>(info.st_size)));
    auto created = createTemporary(name);
    if (!created) return std::unexpected(created.error());
    UniqueFd out = std::move(created->first);
    const std::string& temporary = created->second;
    int failure = 0;
    char buffer[65536];
    // Copies in 64 KB pieces. A read error records errno, and a zero or negative read ends the
    // loop.
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        if (auto written = writeAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))); !written) {
            failure = written.error();
            break;
        }
    }
    source.reset();
    if (failure == 0 && ::fsync(out.get()) != 0) failure = errno;
    if (const int closed = out.close(); closed != 0 && failure == 0) failure = closed;
    // A link rather than a rename: it fails with EEXIST if the name has been taken meanwhile, so
    // an existing file is never replaced.
    if (failure == 0 && ::linkat(fd(), temporary.c_str(), fd(), file.c_str(), 0) != 0) failure = errno;
    ::unlinkat(fd(), temporary.c_str(), 0);
    if (failure != 0) {
        if (failure == ENOSPC || failure == EDQUOT) return std::unexpected(noSpaceError(path_, static_cast<std::uintmax_t>(info.st_size)));
        if (failure == EEXIST) return std::unexpected(errnoError(EEXIST, "Cannot move " + from.string() + " to " + target.string()));
        return std::unexpected(moveError(failure, from, target));
    }
    ::fsync(fd());
    // The source is removed only after the copy is linked and the folder flushed.
    if (::unlink(from.c_str()) != 0) {
        // The original stays where it was, and the move did not happen: no second copy.
        const int code = errno;
        ::unlinkat(fd(), file.c_str(), 0);
        return std::unexpected(moveError(code, from, target));
    }
    return {};
}

}  // namespace zd
