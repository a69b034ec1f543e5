#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/workspace.h"

namespace zd::test {

// The front application and the desktop entries (path, name, icon) the test lists.
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> front;
    // desktop id -> (entry path, Name=, icon)
    std::map<std::string, std::string> urls;
    std::map<std::string, std::string> names;
    std::map<std::string, AppIcon> icons;

    // A window manager that names only the process of the active window (none: no active window).
    void setFrontProcess(std::optional<int> pid) {
        front = pid ? std::optional(RunningApplication{.pid = *pid}) : std::nullopt;
    }

    std::optional<RunningApplication> activeApplication() override { return front; }
    std::optional<std::string> desktopEntryPath(const std::string& id) override { return lookup(urls, id); }
    std::optional<std::string> desktopEntryName(const std::string& url) override { return lookup(names, url); }
    std::optional<AppIcon> iconOfDesktopEntry(const std::string& path) override {
        auto it = icons.find(path);
        if (it == icons.end()) return std::nullopt;
        return it->second;
    }

private:
    static std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& key) {
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace zd::test
