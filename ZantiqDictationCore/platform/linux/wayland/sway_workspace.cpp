#include "platform/linux/wayland/sway_workspace.h"

#include <nlohmann/json.hpp>

#include "platform/json_member.h"
#include "platform/linux/wayland/sway_ipc.h"

namespace zd {
namespace {

const nlohmann::json* findFocused(const nlohmann::json& node) {
    if (!node.is_object()) return nullptr;
    if (jsonMember<bool>(node, "focused") == true && node.contains("pid")) return &node;
    for (const char* key : {"nodes", "floating_nodes"}) {
        auto children = node.find(key);
        if (children == node.end() || !children->is_array()) continue;
        for (const auto& child : *children)
            if (const auto* found = findFocused(child)) return found;
    }
    return nullptr;
}

std::string text(const nlohmann::json& object, const char* key) {
    return jsonMember<std::string>(object, key).value_or("");
}

}  // namespace

SwayWorkspace::SwayWorkspace(std::string socketPath) : socketPath_(std::move(socketPath)) {}

std::optional<SwayWorkspace::FocusedWindow> SwayWorkspace::focusedWindow(const std::string& tree) {
    auto json = nlohmann::json::parse(tree, nullptr, false);
    const auto* node = findFocused(json);
    if (!node) return std::nullopt;
    FocusedWindow window;
    window.pid = jsonMember<int>(*node, "pid").value_or(0);
    window.windowClass = window.windowInstance = text(*node, "app_id");
    if (const auto* properties = jsonObjectMember(*node, "window_properties")) {
        window.windowClass = text(*properties, "class");
        window.windowInstance = text(*properties, "instance");
    }
    return window;
}

std::optional<ScreenFrame> SwayWorkspace::focusedOutput(const std::string& outputs) {
    auto json = nlohmann::json::parse(outputs, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    for (const auto& output : json) {
        if (!output.is_object() || jsonMember<bool>(output, "focused") != true) continue;
        const auto* rect = jsonObjectMember(output, "rect");
        if (!rect) return std::nullopt;
        ScreenFrame frame{jsonMember<int>(*rect, "x").value_or(0), jsonMember<int>(*rect, "y").value_or(0),
                          jsonMember<int>(*rect, "width").value_or(0), jsonMember<int>(*rect, "height").value_or(0)};
        if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
        return frame;
    }
    return std::nullopt;
}

std::optional<ScreenFrame> SwayWorkspace::focusedOutputFrame() {
    SwayIpc ipc(socketPath_);
    auto outputs = ipc.request(SwayIpc::getOutputs, "");
    return outputs ? focusedOutput(*outputs) : std::nullopt;
}

std::optional<RunningApplication> SwayWorkspace::frontmostApplication() {
    SwayIpc ipc(socketPath_);
    auto tree = ipc.request(SwayIpc::getTree, "");
    if (!tree) return std::nullopt;
    auto window = focusedWindow(*tree);
    if (!window) return std::nullopt;
    return entries_.applicationFor(window->pid, window->windowClass, window->windowInstance);
}

std::optional<int> SwayWorkspace::activeWindowProcessIdentifier() {
    SwayIpc ipc(socketPath_);
    auto tree = ipc.request(SwayIpc::getTree, "");
    if (!tree) return std::nullopt;
    auto window = focusedWindow(*tree);
    if (!window || window->pid <= 0) return std::nullopt;
    return window->pid;
}

std::optional<std::string> SwayWorkspace::urlForApplication(const std::string& bundleIdentifier) {
    return entries_.urlForApplication(bundleIdentifier);
}

std::optional<std::string> SwayWorkspace::bundleName(const std::string& bundleURL) { return entries_.bundleName(bundleURL); }

std::optional<AppIcon> SwayWorkspace::iconForFile(const std::string& path) { return entries_.iconForFile(path); }

}  // namespace zd
