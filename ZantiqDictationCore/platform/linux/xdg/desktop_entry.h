#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zd {

// One freedesktop .desktop file: the keys of its [Desktop Entry] group that identify an application.
struct DesktopEntry {
    std::string id;    // "org.gnome.gedit" for .../applications/org.gnome.gedit.desktop
    std::string path;  // the file
    std::string name;  // Name=
    std::string localizedName;  // Name[lang] for the current locale, else Name=
    std::string icon;  // Icon=
    std::string exec;  // Exec=
    std::string startupWMClass;  // StartupWMClass=
    std::vector<std::string> categories;
    bool hidden = false;  // Hidden=true or NoDisplay=true

    bool isTerminalEmulator() const;

    // Reads one file; none when it is not a readable desktop entry of type Application.
    static std::optional<DesktopEntry> load(const std::string& path, const std::string& id);
    // The applications folders in lookup order: UserFolders::dataHome()'s, then UserFolders::dataDirs()'.
    static std::vector<std::string> applicationDirectories();
    // The entry with that id, from the first folder that has it.
    static std::optional<DesktopEntry> findById(const std::string& id);
    // The entry that belongs to a window: by WM_CLASS (class, then instance) as file name or as
    // StartupWMClass, then by the program's file name against Exec's.
    static std::optional<DesktopEntry> findForWindow(const std::string& wmClass, const std::string& wmInstance,
                                                     const std::string& executableName);
};

}  // namespace zd
