#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config_value.h"
#include "platform/local_sockets.h"
#include "platform/app_resources.h"
#include "platform/log_sink.h"

namespace zd {

// The deployment configuration: the bundle's property lists "ConfigBase" and then "ConfigProd",
// merged recursively (dictionaries merge, any other value of the second replaces the first), read
// once and then only read. Values are reached by dot-separated key paths; a segment in braces keeps
// its dots ("markdown.apps.{com.vendor.editor}.add_spacing_after_elements").
class ConfigManager {
public:
    using Dictionary = ConfigValue::Dictionary;

    // Made on first use; also tells the HTTP transports which hosts the configuration's
    // "local_sockets" serve on the user's own sockets.
    static std::shared_ptr<ConfigManager> shared();
    // The configuration's "local_sockets".
    std::vector<LocalSocket> localSockets() const;

    // Why a property list was not read.
    enum class ReadFailure { unreadable, malformed, nulCharacter };

    // Loads "ConfigBase" then "ConfigProd" from `bundle`'s resource folder. A list refused for a
    // NUL character is reported to `errorLog` (default: the system log) whatever the logging
    // switch says: that switch lives in the lists themselves.
    explicit ConfigManager(const AppResources& resources, std::shared_ptr<LogSink> errorLog = nullptr);
    // Same, from a resource folder (tests).
    explicit ConfigManager(const std::filesystem::path& resourceDirectory, std::shared_ptr<LogSink> errorLog = nullptr);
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
    // The property list in `bytes` (XML or binary) when its root is a dictionary. A string or key
    // holding a NUL character is refused before libplist reads it: libplist aborts the process on
    // some such strings and silently cuts others short.
    static std::expected<Dictionary, ReadFailure> parsePropertyList(std::string_view bytes);

private:
    void loadConfig(const AppResources& resources, const std::string& name, LogSink& errorLog);
    static std::expected<Dictionary, ReadFailure> loadPropertyList(const std::filesystem::path& path);
    static Dictionary deepMerge(const Dictionary& base, const Dictionary& overlay);
    static std::vector<std::string> parseKeyPath(std::string_view keyPath);
    static Dictionary setValue(Dictionary dictionary, std::span<const std::string> path, ConfigValue value);

    Dictionary config_;
};

}  // namespace zd
