/*
 * Loads the application's configuration from property-list resources into one dictionary of
 * ConfigValues and answers key-path lookups and writes. Construction loads ConfigBase and then
 * ConfigProd. Each list passes through loadPropertyList (file size limits), parsePropertyList (NUL
 * screening and libplist parsing) and the converter, and deepMerge lays the later list over the
 * earlier one. get and set share parseKeyPath, which splits on dots outside braces, one
 * user-perceived character at a time. shared() builds one process-wide instance and hands its
 * local socket table to LocalSockets at that moment.
 */
#include "foundation/config_manager.h"
#include "platform/local_sockets.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <plist/plist.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace zd {

namespace {

// Property-list dates count seconds from 2001-01-01T00:00:00Z.
constexpr std::int64_t kPlistEpochOffset = 978307200;
// Configuration files are small; anything larger is not one of ours.
constexpr std::uintmax_t kMaxPropertyListBytes = 16 * 1024 * 1024;

// Lets a unique_ptr own a libplist tree, so the tree is freed on every return path.
struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Declared ahead because convert and convertDictionary call each other; depth counts nesting from
// the root dictionary.
std::optional<ConfigValue> convert(plist_t node, int depth);

// Reads width bytes, most significant first, e.g. {0x01, 0x02} with width 2 gives 258. Callers
// keep width at most 8.
std::uint64_t bigEndian(const unsigned char* at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
    return value;
}

// Result of the binary pre-scan: clean lets libplist parse, holdNul becomes nulCharacter and
// unreadable becomes malformed.
enum class BinaryStrings { clean, holdNul, unreadable };

// Whether the string objects of a binary property list ("bplist00...") are free of NUL
// characters: ASCII strings of bytes, UTF-16 strings of code units. Dictionary keys are string
// objects too. Objects lie between the header and the offset table, which the 32-byte trailer
// locates; a table that cannot be walked is unreadable.
BinaryStrings binaryStrings(std::string_view bytes) {
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer) return BinaryStrings::unreadable;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    const unsigned char* trailer = data + size - kTrailer;
    // Trailer fields read here: byte 6 is the offset width, bytes 8-15 the object count and bytes
    // 24-31 the offset table's start.
    const std::size_t offsetWidth = trailer[6];
    const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
    const std::uint64_t tableStart = bigEndian(trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || tableStart < kHeader || tableStart > size - kTrailer)
        return BinaryStrings::unreadable;
    // Divides instead of multiplying so that a huge count cannot overflow. E.g. size 100, table at
    // 60 and width 2 allow at most (100-32-60)/2 = 4 offsets.
    if (objectCount > (size - kTrailer - tableStart) / offsetWidth) return BinaryStrings::unreadable;
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t offset = bigEndian(data + tableStart + i * offsetWidth, offsetWidth);
        // Each object must start between the header and the table, which also keeps data[offset]
        // within the buffer.
        if (offset < kHeader || offset >= tableStart) return BinaryStrings::unreadable;
        const unsigned kind = data[offset] >> 4;
        if (kind != 0x5 && kind != 0x6) continue;  // ASCII string, UTF-16 string
        // The low nibble is the length in units; 0x0f means the real length follows.
        std::uint64_t length = data[offset] & 0x0f;
        std::uint64_t start = offset + 1;
        if (length == 0x0f) {
            // The length follows as an integer object: marker 0x1n, then 2^n bytes.
            if (start >= tableStart || (data[start] >> 4) != 0x1 || (data[start] & 0x0f) > 3)
                return BinaryStrings::unreadable;
            // The width is 1, 2, 4 or 8 bytes, since the nibble was checked to be at most 3.
            const std::size_t width = std::size_t{1} << (data[start] & 0x0f);
            if (start + 1 + width > tableStart) return BinaryStrings::unreadable;
            length = bigEndian(data + start + 1, width);
            start += 1 + width;
        }
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        // Divided again to avoid overflow; the whole string must end before the offset table.
        if (length > (tableStart - start) / unit) return BinaryStrings::unreadable;
        const unsigned char* text = data + start;
        if (unit == 1) {
            if (std::memchr(text, 0, length) != nullptr) return BinaryStrings::holdNul;
        } else {
            for (std::uint64_t c = 0; c < length; ++c) {
                // A UTF-16 unit is NUL only when both of its bytes are zero.
                if (text[2 * c] == 0 && text[2 * c + 1] == 0) return BinaryStrings::holdNul;
            }
        }
    }
    return BinaryStrings::clean;
}

// Converts one libplist dictionary. It gives none if any value fails to convert, so a single bad
// entry rejects the whole list.
std::optional<ConfigValue::Dictionary> convertDictionary(plist_t node, int depth) {
    ConfigValue::Dictionary result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    // Without an iterator the result is an empty dictionary, not a failure.
    if (!iter) return result;
    std::optional<ConfigValue::Dictionary> out = std::move(result);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        // A null value marks the end of iteration; the key from that last call is still freed.
        if (!value) {
            free(key);
            break;
        }
        // A null key becomes the empty name, and insert_or_assign lets a repeated key's later
        // value win.
        std::string k = key ? key : "";
        free(key);
        auto converted = convert(value, depth + 1);
        if (!converted) {
            out.reset();
            break;
        }
        out->insert_or_assign(std::move(k), std::move(*converted));
    }
    free(iter);
    return out;
}

std::optional<ConfigValue> convert(plist_t node, int depth) {
    // Refuses nesting deeper than 64 levels, which bounds the recursion; a null node also fails.
    if (!node || depth > 64) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return ConfigValue(b != 0);
        }
        case PLIST_UINT: {
            // libplist keeps every integer in 64 bits; negative ones come back two's complement.
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The cast restores negative values, e.g. a stored 0xFFFFFFFFFFFFFFFF reads as -1.
            return ConfigValue(static_cast<long long>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return ConfigValue(d);
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            std::string text = s ? s : "";
            free(s);
            return ConfigValue(std::move(text));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Shifts to the Unix epoch, e.g. sec 0 and usec 0 become 978307200 seconds after 1970.
            auto since1970 = std::chrono::seconds(sec + kPlistEpochOffset) + std::chrono::microseconds(usec);
            return ConfigValue(ConfigValue::Date(std::chrono::duration_cast<std::chrono::system_clock::duration>(since1970)));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            // A null buffer gives empty data, whatever the length says.
            ConfigValue::Data data(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + (bytes ? length : 0));
            free(bytes);
            return ConfigValue(std::move(data));
        }
        case PLIST_ARRAY: {
            ConfigValue::Array array;
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = convert(plist_array_get_item(node, i), depth + 1);
                // One element that fails to convert fails the whole array, and with it every
                // enclosing container.
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return ConfigValue(std::move(array));
        }
        case PLIST_DICT: {
            auto dict = convertDictionary(node, depth);
            if (!dict) return std::nullopt;
            return ConfigValue(std::move(*dict));
        }
        // Node types with no ConfigValue counterpart fail conversion.
        default:
            return std::nullopt;
    }
}

}  // namespace

// Built on the first call from the current application's resources. The function-local static runs
// this initializer once, even with concurrent callers, so LocalSockets is configured only then.
std::shared_ptr<ConfigManager> ConfigManager::shared() {
    static const std::shared_ptr<ConfigManager> instance = [] {
        auto config = std::make_shared<ConfigManager>(*AppResources::current());
        LocalSockets::configure(config->localSockets());
        return config;
    }();
    return instance;
}

// An entry is skipped when it is not a dictionary, its host name is empty, or its "path" is
// missing, not text or empty. A start_command that is not text becomes empty, and a missing
// "local_sockets" gives an empty list.
std::vector<LocalSocket> ConfigManager::localSockets() const {
    // "local_sockets": host name -> {"path": socket in the runtime folder, "start_command"}.
    std::vector<LocalSocket> sockets;
    const auto value = get("local_sockets");
    const auto* hosts = value ? value->dictionary() : nullptr;
    if (!hosts) return sockets;
    for (const auto& [host, entry] : *hosts) {
        const auto* fields = entry.dictionary();
        if (!fields || host.empty()) continue;
        const auto path = fields->find("path");
        if (path == fields->end() || !path->second.asString() || path->second.asString()->empty()) continue;
        LocalSocket socket{host, *path->second.asString(), {}};
        if (const auto start = fields->find("start_command"); start != fields->end())
            socket.startCommand = start->second.asString().value_or("");
        sockets.push_back(std::move(socket));
    }
    return sockets;
}

// ConfigProd is loaded second, so its values win over ConfigBase's wherever both set a key, and a
// missing resource is simply skipped. Without a sink, refusals go to LogSink::system().
ConfigManager::ConfigManager(const AppResources& resources, std::shared_ptr<LogSink> errorLog) {
    if (!errorLog) errorLog = LogSink::system();
    loadConfig(resources, "ConfigBase", *errorLog);
    loadConfig(resources, "ConfigProd", *errorLog);
}

// Wraps the directory in an AppResources and loads from it as the other constructor does.
ConfigManager::ConfigManager(const std::filesystem::path& resourceDirectory, std::shared_ptr<LogSink> errorLog)
    : ConfigManager(AppResources(resourceDirectory, std::nullopt), std::move(errorLog)) {}

std::expected<ConfigManager::Dictionary, ConfigManager::ReadFailure> ConfigManager::parsePropertyList(
    std::string_view bytes) {
    // Empty input and anything over 16 MiB count as malformed before any parsing.
    if (bytes.empty() || bytes.size() > kMaxPropertyListBytes) return std::unexpected(ReadFailure::malformed);
    // Binary lists are walked object by object, because their lengths, offsets and UTF-16 text
    // legitimately hold zero bytes. Any other input is taken as XML text.
    if (bytes.starts_with("bplist")) {
        switch (binaryStrings(bytes)) {
            case BinaryStrings::clean: break;
            case BinaryStrings::holdNul: return std::unexpected(ReadFailure::nulCharacter);
            case BinaryStrings::unreadable: return std::unexpected(ReadFailure::malformed);
        }
    } else if (bytes.find('\0') != std::string_view::npos) {
        // No XML text holds a NUL byte (and libplist refuses "&#0;" by itself).
        return std::unexpected(ReadFailure::nulCharacter);
    }
    plist_t raw = nullptr;
    // The size fits uint32_t because it was capped at 16 MiB above.
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    // The root must be a dictionary; an array or scalar root is malformed.
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::unexpected(ReadFailure::malformed);
    auto dictionary = convertDictionary(root.get(), 0);
    if (!dictionary) return std::unexpected(ReadFailure::malformed);
    return std::move(*dictionary);
}

std::expected<ConfigManager::Dictionary, ConfigManager::ReadFailure> ConfigManager::loadPropertyList(
    const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // The size is checked before reading, so an empty or oversized file is never loaded. Such
    // files, like open errors, count as unreadable rather than malformed.
    if (ec || size == 0 || size > kMaxPropertyListBytes) return std::unexpected(ReadFailure::unreadable);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(ReadFailure::unreadable);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(ReadFailure::unreadable);
    return parsePropertyList(bytes);
}

// Same as loadPropertyList, but the reason for a failure is dropped.
std::optional<ConfigManager::Dictionary> ConfigManager::readPropertyList(const std::filesystem::path& path) {
    auto loaded = loadPropertyList(path);
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

void ConfigManager::loadConfig(const AppResources& resources, const std::string& name, LogSink& errorLog) {
    auto path = resources.pathForResource(name, "plist");
    if (!path) return;
    auto loaded = loadPropertyList(*path);
    if (!loaded) {
        // Other unreadable lists are skipped quietly; this one is a damaged deployment file that
        // would otherwise have stopped the program, so it is named.
        if (loaded.error() == ReadFailure::nulCharacter) {
            // The logger's own entry shape; the logger itself reads this configuration.
            errorLog.write(LogEntry{resources.applicationId().value_or("com.zantiqdictation"), "Default", LogType::error,
                                    "Configuration " + name + " refused: a string or key in " + path->string() +
                                        " holds a NUL character"});
        }
        // A refused list leaves the configuration gathered so far unchanged.
        return;
    }
    // E.g. {api: {base_url: A, x: 1}} merged with {api: {base_url: B}} gives {api: {base_url: B,
    // x: 1}}.
    config_ = deepMerge(config_, *loaded);
}

// Merges recursively only where both sides hold a dictionary under the same key. Otherwise the
// overlay's value replaces the base's, including a dictionary replacing a scalar or the reverse.
ConfigManager::Dictionary ConfigManager::deepMerge(const Dictionary& base, const Dictionary& overlay) {
    Dictionary result = base;
    for (const auto& [key, value] : overlay) {
        auto it = result.find(key);
        const Dictionary* overlayDict = value.dictionary();
        if (it != result.end() && overlayDict && it->second.dictionary()) {
            it->second = ConfigValue(deepMerge(*it->second.dictionary(), *overlayDict));
        } else {
            result.insert_or_assign(key, value);
        }
    }
    return result;
}

std::vector<std::string> ConfigManager::parseKeyPath(std::string_view keyPath) {
    // The path is read one user-perceived character at a time: a dot or brace that a combining
    // mark joins ("." + U+0301) is part of a name, not a separator.
    std::vector<std::string_view> characters;
    UErrorCode status = U_ZERO_ERROR;
    // Errors carry through status. If opening the text, the iterator or the link fails, the
    // byte-per-character split below is used.
    UText* text = utext_openUTF8(nullptr, keyPath.data(), static_cast<int64_t>(keyPath.size()), &status);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    ubrk_setUText(breaks, text, &status);
    if (U_SUCCESS(status)) {
        // UTF-8 text: the break offsets are byte offsets into keyPath.
        for (int32_t start = ubrk_first(breaks), end = ubrk_next(breaks); end != UBRK_DONE;
             start = end, end = ubrk_next(breaks)) {
            characters.push_back(keyPath.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
    } else {
        // Splits byte by byte, so a multi-byte character arrives in pieces but is still rejoined
        // inside current.
        for (std::size_t i = 0; i < keyPath.size(); ++i) characters.push_back(keyPath.substr(i, 1));
    }
    ubrk_close(breaks);
    utext_close(text);

    std::vector<std::string> segments;
    std::string current;
    bool inBraces = false;
    // E.g. "a.{b.c}.d" gives "a", "b.c", "d". "a..b" gives "a", "b" because empty names between
    // dots are dropped, while "{}" gives one empty name.
    for (std::string_view c : characters) {
        if (c == "{") {
            if (!current.empty()) segments.push_back(std::exchange(current, {}));
            inBraces = true;
        } else if (c == "}" && inBraces) {
            segments.push_back(std::exchange(current, {}));  // kept even when empty
            inBraces = false;
        } else if (c == "." && !inBraces) {
            if (!current.empty()) segments.push_back(std::exchange(current, {}));
        } else {
            current.append(c);
        }
    }
    if (!current.empty()) segments.push_back(std::move(current));
    return segments;
}

// Walks one dictionary level per segment, and a missing key or a non-dictionary midway returns
// defaultValue. A path with no segments, such as "" or ".", returns the whole configuration as a
// dictionary value.
std::optional<ConfigValue> ConfigManager::get(std::string_view keyPath, std::optional<ConfigValue> defaultValue) const {
    const Dictionary* dict = &config_;
    const ConfigValue* current = nullptr;
    for (const auto& segment : parseKeyPath(keyPath)) {
        if (current) {
            dict = current->dictionary();
            if (!dict) return defaultValue;
        }
        auto it = dict->find(segment);
        if (it == dict->end()) return defaultValue;
        current = &it->second;
    }
    if (!current) return ConfigValue(config_);
    return *current;
}

// Rebuilds the dictionaries along the path and stores the result; an empty path leaves the
// configuration unchanged.
void ConfigManager::set(std::string_view keyPath, ConfigValue value) {
    auto segments = parseKeyPath(keyPath);
    config_ = setValue(std::move(config_), segments, std::move(value));
}

// Each level copies the existing child dictionary, or starts empty when the key is missing or
// holds something else. So set("a.b", v) over a = 5 replaces 5 with {b: v}.
ConfigManager::Dictionary ConfigManager::setValue(Dictionary dictionary, std::span<const std::string> path, ConfigValue value) {
    if (path.empty()) return dictionary;
    if (path.size() == 1) {
        dictionary.insert_or_assign(path.front(), std::move(value));
        return dictionary;
    }
    Dictionary child;
    if (auto it = dictionary.find(path.front()); it != dictionary.end() && it->second.dictionary()) {
        child = *it->second.dictionary();
    }
    // The recursion ends at the last segment, which is assigned whatever it held before.
    dictionary.insert_or_assign(path.front(), ConfigValue(setValue(std::move(child), path.subspan(1), std::move(value))));
    return dictionary;
}

}  // namespace zd
