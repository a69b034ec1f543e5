#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zd::test {

// A temporary home for one test: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR point
// at fresh subfolders (config/, data/, cache/, tmp/) for the object's life, and are put back as
// they were (set or unset) afterwards. Environment variables are process-wide: don't run two at
// once or alongside threads that read them.
class XdgTempDir {
public:
    XdgTempDir();
    ~XdgTempDir();
    XdgTempDir(const XdgTempDir&) = delete;
    XdgTempDir& operator=(const XdgTempDir&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path configHome() const { return dir_.path() / "config"; }
    std::filesystem::path dataHome() const { return dir_.path() / "data"; }
    std::filesystem::path cacheHome() const { return dir_.path() / "cache"; }
    std::filesystem::path tmp() const { return dir_.path() / "tmp"; }

private:
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zd::test
