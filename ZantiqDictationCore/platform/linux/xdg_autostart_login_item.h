#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/login_item.h"

namespace zd {

// A login item kept as an XDG autostart desktop entry, <config home>/autostart/<id>.desktop, which
// every freedesktop session starts at login. Disabling deletes the file; an entry the user switched
// off in the session's settings (Hidden=true or X-GNOME-Autostart-enabled=false) reads as not
// registered.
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

    std::filesystem::path entryPath() const;

    // The Exec= value that starts exactly `executable` (desktop-entry quoting and escaping), or
    // none for a path that cannot be written into one line.
    static std::optional<std::string> execValue(const std::filesystem::path& executable);

private:
    std::filesystem::path configHome_;
    std::filesystem::path executable_;
    std::string desktopId_;
};

}  // namespace zd
