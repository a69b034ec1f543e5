#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/login_item.h"

namespace zd {

// A login item kept as an XDG autostart desktop entry, <config home>/autostart/<id>.desktop, which
// every freedesktop session starts at login. Disabling deletes the file; an entry the user switched
// off in the session's settings (Hidden=true or X-GNOME-Autostart-enabled=false) reads as not
// registered.
//
// A login starts what makes the program work: the installed program itself (its service stand-in
// is started by its own socket when the program first calls it). A program run from a build
// folder (bin/ beside a CMakeCache.txt) needs the stand-in that the repository's scripts/run starts
// beside it, so a login starts that scripts/run for the same build folder, without building.
class XdgAutostartLoginItem : public LoginItem {
public:
    // The file name used by the installed application entry, so the session shows one program.
    static constexpr const char* defaultDesktopId = "zantiq-dictation";

    // configHome: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    // executable: the absolute path started at login, by default the running program.
    XdgAutostartLoginItem();
    XdgAutostartLoginItem(std::filesystem::path configHome, std::filesystem::path executable,
                          std::string desktopId = defaultDesktopId);

    Status status() const override;
    std::expected<void, Error> registerItem() override;
    std::expected<void, Error> unregisterItem() override;
    std::expected<std::string, Error> shellCommand() const override;

    std::filesystem::path entryPath() const;

    // The Exec= value that starts exactly `executable` (desktop-entry quoting and escaping), or
    // none for a path that cannot be written into one line.
    static std::optional<std::string> execValue(const std::filesystem::path& executable);

    // The command line a login runs for the program at `executable` (absolute); an error when it
    // runs from a build folder whose sources have no scripts/run.
    static std::expected<std::vector<std::string>, Error> loginCommand(const std::filesystem::path& executable);

private:
    std::filesystem::path configHome_;
    std::filesystem::path executable_;
    std::string desktopId_;
};

}  // namespace zd
