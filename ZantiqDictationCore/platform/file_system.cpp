#include "platform/file_system.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/user_folders.h"
#include "runtime/uuid.h"

namespace zd {
namespace fs = std::filesystem;

namespace {

Error fileError(const std::error_code& ec, const std::string& what) {
    return SystemError{ec, what + ": " + ec.message()};
}

}  // namespace

std::optional<FileSystem::FileIdentity> FileSystem::identity(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<fs::path> FileSystem::applicationSupportDirectory() { return UserFolders::dataHome(); }

std::optional<fs::path> FileSystem::stateDirectory() { return UserFolders::stateHome(); }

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
    if ((info.st_mode & 077) != 0)
        return refuse("No private runtime folder: other users can enter " + path.string() + " (XDG_RUNTIME_DIR).");
    return path;
}

fs::path FileSystem::temporaryDirectory() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && fs::path(tmp).is_absolute()) return fs::path(tmp);
    std::error_code ec;
    auto path = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : path;
}

std::expected<fs::path, Error> FileSystem::privateDirectory(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path() && path.parent_path() != path) fs::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), "Cannot create " + path.string()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), path.string() + " is not a folder"));
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    std::optional<Error> failure;
    if (!statted || info.st_uid != ::geteuid())
        failure = fileError(std::make_error_code(std::errc::permission_denied), path.string() + " belongs to another user");
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        failure = fileError(std::error_code(errno, std::generic_category()), "Cannot make " + path.string() + " private");
    ::close(fd);
    if (failure) return std::unexpected(*failure);
    return path;
}

std::expected<int, Error> FileSystem::createExclusive(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), "Cannot create " + path.string()));
    // The mode above is narrowed by the umask only, never widened; say it outright all the same.
    ::fchmod(fd, 0600);
    return fd;
}

std::expected<void, Error> FileSystem::writePrivately(const fs::path& file, const std::string& text, WriteMode mode) {
    const bool append = mode == WriteMode::append;
    if (!append) ::unlink(file.c_str());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_EXCL), 0600);
    if (fd < 0)
        return std::unexpected(fileError(std::error_code(errno, std::generic_category()), "Cannot write " + file.string()));
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const int error = written < text.size() ? errno : 0;
    ::close(fd);
    if (error || written < text.size())
        return std::unexpected(fileError(std::error_code(error ? error : EIO, std::generic_category()), "Cannot write " + file.string()));
    return {};
}

bool FileSystem::isOwnRegularFile(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

bool FileSystem::isLockedByWriter(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

std::expected<void, Error> FileSystem::moveReplacing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    if (ec != std::errc::cross_device_link) return std::unexpected(fileError(ec, "Cannot move " + from.string()));
    // Another file system: copy next to the target first, so the target is replaced whole or not at all.
    const fs::path partial = to.parent_path() / ("." + to.filename().string() + "." + UUID::uuidString() + ".part");
    // A copy that cannot fit is not started: it would fail half-way, with a reason naming the copy.
    const auto size = fs::file_size(from, ec);
    const auto space = fs::space(to.parent_path(), ec);
    if (!ec && space.available < size)
        return std::unexpected(noSpaceError(to.parent_path(), size));
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT)
            return std::unexpected(noSpaceError(to.parent_path(), size));
        return std::unexpected(fileError(ec, "Cannot copy " + from.string()));
    }
    fs::rename(partial, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::unexpected(fileError(ec, "Cannot move " + from.string()));
    }
    fs::remove(from, ec);
    return {};
}

std::string FileSystem::sizeText(std::uintmax_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    for (value /= 1000; value >= 999.95 && unit + 1 < std::size(units); value /= 1000) ++unit;
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

std::string FileSystem::noSpaceMessage(const fs::path& folder, std::uintmax_t needed) {
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    std::string message = "There is not enough free space on the disk that holds " + folder.string();
    if (needed > 0) message += ": " + sizeText(needed) + " is needed";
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

std::expected<void, Error> FileSystem::writeReplacing(const std::filesystem::path& to, std::string_view contents) {
    std::string temporary = to.string() + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return std::unexpected(fileError(std::error_code(errno, std::generic_category()), "Cannot write " + to.string()));
    ::fchmod(fd, 0600);
    int failure = 0;
    for (std::size_t done = 0; failure == 0 && done < contents.size();) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failure = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), to.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(fileError(std::error_code(failure, std::generic_category()), "Cannot write " + to.string()));
    }
    return {};
}

std::optional<std::filesystem::path> FileSystem::replacingLeftoverTarget(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    constexpr std::size_t suffix = 7;  // ".XXXXXX", as mkstemp fills it in
    if (name.size() <= suffix || name[name.size() - suffix] != '.') return std::nullopt;
    const auto letters = std::string_view(name).substr(name.size() - suffix + 1);
    if (!std::ranges::all_of(letters, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return path.parent_path() / name.substr(0, name.size() - suffix);
}

}  // namespace zd
