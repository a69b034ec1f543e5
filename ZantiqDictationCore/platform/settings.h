#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zd {

// The application's settings store: typed values in one JSON file per domain, written atomically
// (temporary file, then rename) on every change. Instances of the same domain share one state, so
// a change through one is seen by all. "Has an object" (a value of any type) is distinct from a
// stored false or 0.
class Settings {
public:
    using Data = std::vector<std::uint8_t>;
    using Value = std::variant<bool, std::int64_t, double, std::string, Data>;

    // The application's own domain (the bundle identifier) under $XDG_CONFIG_HOME/<bundle id>/.
    static std::shared_ptr<Settings> shared();
    // Replaces the standard store (tests, embedding); nullptr returns to the default one.
    static void setShared(std::shared_ptr<Settings> defaults);

    // Another domain of the application, beside the standard one.
    explicit Settings(const std::string& domainName);
    // A domain stored in `directory`/<domain>.json (tests).
    Settings(const std::filesystem::path& directory, const std::string& domain);

    const std::string& domain() const { return domain_; }
    std::filesystem::path filePath() const;

    std::optional<Value> value(std::string_view key) const;
    bool contains(std::string_view key) const { return value(key).has_value(); }

    // Foundation's conversions: a Boolean reads as 0/1, a number as true when not zero, text as
    // true when it starts with Y, y, T, t or a digit 1-9 after optional whitespace and sign, or
    // an integer parsed from its leading digits; anything else (and absence) reads as false / 0.
    bool boolean(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    double real(std::string_view key) const;
    // Text values, and numbers written out as text; none otherwise.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Data> data(std::string_view key) const;

    void set(std::string_view key, Value value);
    // Exact overloads, so a bool is never stored as an integer nor a literal as a Boolean.
    void set(std::string_view key, bool value) { set(key, Value(value)); }
    void set(std::string_view key, int value) { set(key, Value(static_cast<std::int64_t>(value))); }
    void set(std::string_view key, long value) { set(key, Value(static_cast<std::int64_t>(value))); }
    void set(std::string_view key, long long value) { set(key, Value(static_cast<std::int64_t>(value))); }
    void set(std::string_view key, double value) { set(key, Value(value)); }
    void set(std::string_view key, const char* value) { set(key, Value(std::string(value))); }
    void set(std::string_view key, std::string value) { set(key, Value(std::move(value))); }
    void set(std::string_view key, Data value) { set(key, Value(std::move(value))); }
    void remove(std::string_view key);

    std::map<std::string, Value, std::less<>> values() const;

    // Removes every value of `domainName` and its file. Only the store's own domain is reachable
    // through an instance; another name changes nothing.
    void removeDomain(const std::string& domainName);
    // Writes are already synchronous; true when the file matches memory.
    bool sync();

    // Removes the application's whole defaults domain (always the standard store).
    static void resetAll();

    // The outcome of the last write; false when a write failed (the change stays in memory).
    bool lastWriteSucceeded() const;

    // A settings file that could not be read when the domain was loaded: it was kept under a new
    // name (the original name with ".corrupt-" and the time it was found, never replacing an
    // earlier one), and the domain started empty.
    struct DamagedFile {
        std::filesystem::path keptAs;  // empty when even keeping it failed
        // The names of the settings the file seemed to hold (read from its text as far as it goes).
        std::vector<std::string> keys;
    };
    // The damaged file of this domain's load, once: later calls answer none, so the user is told
    // once. Any thread.
    std::optional<DamagedFile> takeDamagedFile();

private:
    struct Domain;
    static std::shared_ptr<Domain> domainFor(const std::filesystem::path& file);

    std::string domain_;
    std::shared_ptr<Domain> state_;
};

}  // namespace zd
