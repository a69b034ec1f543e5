/*
 * Finds the program's resource folder and executable on Linux through /proc/self/exe. current()
 * builds one shared instance on its first call, preferring $ZD_RESOURCE_DIR and otherwise using
 * the folder beside the executable. pathForResource() looks up single regular files in that
 * folder, and programCommand() builds a shell-ready command line for the executable.
 */
#include "platform/app_resources.h"

#include <cstdlib>
#include <system_error>

#ifndef ZD_RESOURCE_SUBDIR
#define ZD_RESOURCE_SUBDIR "share/zantiq-dictation"
#endif

namespace zd {

AppResources::AppResources(std::filesystem::path resourceDirectory, std::optional<std::string> applicationId)
    : resourceDirectory_(std::move(resourceDirectory)), applicationId_(std::move(applicationId)) {}

std::shared_ptr<AppResources> AppResources::current() {
    // The function-local static is built once, thread-safely, on the first call; later changes to
    // $ZD_RESOURCE_DIR are not seen.
    static const std::shared_ptr<AppResources> resources = [] {
        std::filesystem::path dir;
        // An empty variable counts as unset.
        if (const char* env = std::getenv("ZD_RESOURCE_DIR"); env && *env) {
            dir = env;
        } else {
            dir = defaultResourceDirectory();
        }
        return std::make_shared<AppResources>(dir, std::string(kApplicationId));
    }();
    return resources;
}

std::filesystem::path AppResources::defaultResourceDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc link the bare relative subfolder is returned.
    if (ec) return std::filesystem::path(ZD_RESOURCE_SUBDIR);
    // For example, /usr/bin/ZantiqDictation gives /usr/share/zantiq-dictation.
    return (exe.parent_path().parent_path() / ZD_RESOURCE_SUBDIR).lexically_normal();
}

std::string AppResources::programCommand(const std::string& option) {
    constexpr const char* kProgram = "ZantiqDictation";
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path program;
    // The executable itself is used when its name matches; otherwise a ZantiqDictation file in the
    // same folder is used.
    if (!ec && exe.filename() == kProgram) program = exe;
    else if (!ec && std::filesystem::is_regular_file(exe.parent_path() / kProgram, ec)) program = exe.parent_path() / kProgram;
    std::string path = program.empty() ? std::string(kProgram) : program.string();
    // Single quotes keep every character but the quote itself, which is closed, escaped and reopened.
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") != std::string::npos) {
        // For example, /opt/a b/it's becomes '/opt/a b/it'\''s'.
        std::string quoted = "'";
        for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        path = quoted + "'";
    }
    return option.empty() ? path : path + " " + option;
}

std::optional<std::filesystem::path> AppResources::pathForResource(const std::string& name, const std::string& type) const {
    // Rejecting '/' in either part keeps the lookup inside the resource folder.
    if (name.empty() || name.find('/') != std::string::npos || type.find('/') != std::string::npos) return std::nullopt;
    auto path = resourceDirectory_ / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

}  // namespace zd
