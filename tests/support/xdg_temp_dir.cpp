/*
 * Points the three XDG folder variables and TMPDIR at fresh subfolders of a TempDir for the
 * object's life, keeping each earlier value, or its absence, to put back in the destructor.
 */
#include "support/xdg_temp_dir.h"

#include <cstdlib>

namespace zd::test {

XdgTempDir::XdgTempDir() {
    const std::pair<const char*, std::filesystem::path> vars[] = {
        {"XDG_CONFIG_HOME", configHome()}, {"XDG_DATA_HOME", dataHome()}, {"XDG_CACHE_HOME", cacheHome()}, {"TMPDIR", tmp()}};
    for (const auto& [name, dir] : vars) {
        const char* old = std::getenv(name);
        // An unset variable is saved as none, so the destructor unsets it instead of setting it
        // empty.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        std::filesystem::create_directories(dir);
        ::setenv(name, dir.c_str(), 1);
    }
}

// The variables are put back in the body, before dir_ is removed along with the folders they
// pointed at.
XdgTempDir::~XdgTempDir() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

}  // namespace zd::test
