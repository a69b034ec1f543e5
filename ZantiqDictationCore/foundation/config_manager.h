#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config_value.h"
#include "platform/bundle.h"

namespace zd {

// The deployment configuration: the bundle's property lists "ConfigBase" and then "ConfigProd",
// merged recursively (dictionaries merge, any other value of the second replaces the first), read
// once and then only read. Values are reached by dot-separated key paths; a segment in braces keeps
// its dots ("markdown.apps.{com.vendor.editor}.add_spacing_after_elements").
class ConfigManager {
public:
    using Dictionary = ConfigValue::Dictionary;

    static std::shared_ptr<ConfigManager> shared();

    // Loads "ConfigBase" then "ConfigProd" from `bundle`'s resource folder.
    explicit ConfigManager(const Bundle& bundle);
    // Same, from a resource folder (tests).
    explicit ConfigManager(const std::filesystem::path& resourceDirectory);
    // An empty configuration.
    ConfigManager() = default;

    // The value at `keyPath`, or `defaultValue` when the path cannot be followed. Only dictionaries
    // are descended; the empty key path names the whole configuration.
    std::optional<ConfigValue> get(std::string_view keyPath, std::optional<ConfigValue> defaultValue = std::nullopt) const;

    // Stores `value` at `keyPath` in memory only, creating dictionaries on the way and replacing any
    // other value in the way. Takes no lock: no read may run at the same time.
    void set(std::string_view keyPath, ConfigValue value);

    const Dictionary& config() const { return config_; }

    // Reads a property-list file whose root is a dictionary; none when it is missing, unreadable,
    // malformed or has another root.
    static std::optional<Dictionary> readPropertyList(const std::filesystem::path& path);

private:
    void loadConfig(const Bundle& bundle, const std::string& name);
    static Dictionary deepMerge(const Dictionary& base, const Dictionary& overlay);
    static std::vector<std::string> parseKeyPath(std::string_view keyPath);
    static Dictionary setValue(Dictionary dictionary, std::span<const std::string> path, ConfigValue value);

    Dictionary config_;
};

}  // namespace zd
