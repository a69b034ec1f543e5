/*
 * Keeps each settings domain as a map of typed values in memory, loaded once from a JSON file and
 * written back whole after every change. Values go to JSON as they are, except byte data, which
 * becomes a one-key object holding base64; on reading, entries that fit no type are dropped.
 * domainFor hands every instance with the same normalized path one shared Domain, whose mutex
 * guards the values, the write outcome and the damaged-file record. A file that fails to parse is
 * moved aside, and the keys it seemed to hold are kept for takeDamagedFile.
 */
#include "platform/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/app_resources.h"
#include "platform/base64.h"
#include "platform/file_system.h"
#include "platform/user_folders.h"

namespace zd {

namespace {

using Json = nlohmann::ordered_json;
// The single key of the object that marks byte data, so a byte value never reads back as a plain
// string.
constexpr const char* kDataKey = "$data";

Json toJson(const Settings::Value& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Settings::Data>) {
                return Json{{kDataKey, Base64::encode(v)}};
            } else {
                return Json(v);
            }
        },
        value);
}

// Nulls, arrays, other objects, bad base64 and unsigned numbers above the int64 range all answer
// none, and load then skips them.
std::optional<Settings::Value> fromJson(const Json& json) {
    if (json.is_boolean()) return Settings::Value(json.get<bool>());
    // Checked before is_number_integer, because the parser holds non-negative integers as
    // unsigned.
    if (json.is_number_unsigned()) {
        auto u = json.get<std::uint64_t>();
        // For example, 18446744073709551615 lies above 9223372036854775807, so it is dropped
        // instead of wrapping to a negative value.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return Settings::Value(static_cast<std::int64_t>(u));
    }
    if (json.is_number_integer()) return Settings::Value(json.get<std::int64_t>());
    if (json.is_number_float()) return Settings::Value(json.get<double>());
    if (json.is_string()) return Settings::Value(json.get<std::string>());
    if (json.is_object() && json.size() == 1 && json.contains(kDataKey) && json[kDataKey].is_string()) {
        if (auto data = Base64::decode(json[kDataKey].get<std::string>())) return Settings::Value(std::move(*data));
    }
    return std::nullopt;
}

// A domain name becomes a file name inside one directory, so it may hold no separator and no NUL,
// and it may not be a directory entry itself.
bool validDomainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Foundation's reading of text as a Boolean: optional whitespace and sign, then Y, y, T, t or 1-9.
bool textAsBool(const std::string& text) {
    // For example, "  -007" skips the spaces, the sign and the zeros, lands on '7' and answers
    // true; "0" or "+" runs off the end and answers false.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Moves a damaged settings file aside as "<name>.corrupt-<local time>" (with "-2", "-3"... when
// that name is taken), never over an earlier one. Answers where it went; empty when it could not
// be moved (it then stays where it is and the next write replaces it).
std::filesystem::path keepDamaged(const std::filesystem::path& file) {
    // The stamp runs from the year down to the second, so two damaged files within the same second
    // take the numbered names.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = file.string() + ".corrupt-" + stamp;
    // Tries at most 999 names and answers empty after that.
    for (int n = 1; n < 1000; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        // link() never replaces an existing file: a name already taken answers EEXIST.
        if (::link(file.c_str(), target.c_str()) == 0) {
            ::unlink(file.c_str());
            return target;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: take a free name and rename.
        std::error_code ec;
        // A name that already exists is skipped, so a rename never overwrites an earlier kept
        // file.
        if (std::filesystem::exists(target, ec)) continue;
        std::filesystem::rename(file, target, ec);
        return ec ? std::filesystem::path() : std::filesystem::path(target);
    }
    return {};
}

// The top-level keys of a settings file as this store writes it (two spaces in, one a line), as
// far as its text can be read.
std::vector<std::string> keysIn(const std::string& text) {
    // Example: the line `  "volume": 3,` passes the checks, its closing quote is at index 9 and
    // ':' follows, so "volume" is kept; nested lines are indented four, so they fail starts_with.
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with("  \"") || line.size() < 5 || line[3] == ' ') continue;
        const std::size_t close = line.find('"', 3);
        if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ':') continue;
        const std::string key(line.substr(3, close - 3));
        // A key holding a backslash holds JSON escapes, so its text is not the key itself and it
        // is left out; repeated keys are listed once.
        if (key.find('\\') == std::string::npos && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    return keys;
}

std::int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    // 9.2233720368547758e18 is 2^63, the first double past the int64 maximum, so it and anything
    // beyond clamp; NaN reads as 0.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

// One file's state, shared by every instance of that domain; `file` is set before the state is
// shared, and the other members are touched only under `mutex`.
struct Settings::Domain {
    std::filesystem::path file;
    mutable std::mutex mutex;
    // std::less<> lets lookups take a string_view without building a std::string.
    std::map<std::string, Value, std::less<>> values;
    bool lastWriteOK = true;
    std::optional<DamagedFile> damaged;

    void load() {
        std::ifstream in(file, std::ios::binary);
        // A missing or unopenable file leaves the domain empty and records no damaged file.
        if (!in) return;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The third argument turns a parse error into a discarded value instead of an exception.
        Json json = Json::parse(text, nullptr, false);
        if (json.is_discarded() || !json.is_object()) {
            // Keep the unreadable file beside the new one rather than overwrite it on the next change.
            damaged = DamagedFile{keepDamaged(file), keysIn(text)};
            return;
        }
        // Entries that fromJson rejects are dropped here, so the next write leaves them out of the
        // file.
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (auto v = fromJson(it.value())) values.emplace(it.key(), std::move(*v));
        }
    }

    // Writes the whole domain to a temporary file beside the real one and renames it into place,
    // so a crash leaves either the old or the new file, never a half-written one.
    bool write() {
        std::error_code ec;
        // Errors here are ignored; they show up as a failed write below.
        std::filesystem::create_directories(file.parent_path(), ec);
        ::chmod(file.parent_path().c_str(), 0700);
        // An empty domain has no file; removing a file that does not exist reports no error, so
        // this answers true.
        if (values.empty()) {
            std::filesystem::remove(file, ec);
            return !ec;
        }
        Json json = Json::object();
        // Keys come out in the map's sorted order, two spaces in and one per line, which is the
        // layout keysIn reads back.
        for (const auto& [k, v] : values) json[k] = toJson(v);
        // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of throwing.
        std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

        return FileSystem::writeReplacing(file, text).has_value();
    }
};

namespace {
std::mutex gRegistryMutex;
std::mutex gStandardMutex;
std::shared_ptr<Settings> gStandard;
}  // namespace

std::shared_ptr<Settings::Domain> Settings::domainFor(const std::filesystem::path& file) {
    // Holds weak pointers, so a Domain lives only while some instance holds it; an expired entry
    // is replaced by a fresh load from disk.
    static std::map<std::filesystem::path, std::weak_ptr<Domain>> registry;
    std::lock_guard lock(gRegistryMutex);
    // Normalized so that "dir/./x.json" and "dir/x.json" share one state.
    auto key = file.lexically_normal();
    if (auto existing = registry[key].lock()) return existing;
    auto domain = std::make_shared<Domain>();
    domain->file = key;
    // Loading under the registry lock means two threads that open the same file at once load it
    // only once.
    domain->load();
    registry[key] = domain;
    return domain;
}

std::shared_ptr<Settings> Settings::shared() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) {
        // With application id `id`, the file is configHome/id/id.json.
        std::string id = AppResources::current()->applicationId().value_or(AppResources::kApplicationId);
        gStandard = std::make_shared<Settings>(UserFolders::configHome() / id, id);
    }
    return gStandard;
}

void Settings::setShared(std::shared_ptr<Settings> defaults) {
    std::lock_guard lock(gStandardMutex);
    gStandard = std::move(defaults);
}

// Puts the domain's file in the same directory as the standard store's file.
Settings::Settings(const std::string& domainName)
    : Settings(shared()->filePath().parent_path(), domainName) {}

// domain_ is declared before state_, so it is set first and the file name uses the checked name; a
// name that fails the check becomes "invalid-domain".
Settings::Settings(const std::filesystem::path& directory, const std::string& domain)
    : domain_(validDomainName(domain) ? domain : std::string("invalid-domain")),
      state_(domainFor(directory / (domain_ + ".json"))) {}

std::filesystem::path Settings::filePath() const { return state_->file; }

std::optional<Settings::Value> Settings::value(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    // Answers a copy, so the caller holds nothing inside the shared map once the lock is released.
    return it->second;
}

bool Settings::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v) return false;
    if (auto b = std::get_if<bool>(&*v)) return *b;
    if (auto i = std::get_if<std::int64_t>(&*v)) return *i != 0;
    if (auto d = std::get_if<double>(&*v)) return *d != 0.0;
    if (auto s = std::get_if<std::string>(&*v)) return textAsBool(*s);
    // Byte data reads as false.
    return false;
}

std::int64_t Settings::integer(std::string_view key) const {
    auto v = value(key);
    if (!v) return 0;
    if (auto b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
    if (auto i = std::get_if<std::int64_t>(&*v)) return *i;
    // A double is truncated toward zero and clamped: 2.9 gives 2, 1e30 gives the int64 maximum;
    // text gives its leading base-10 number: "42abc" gives 42, "abc" gives 0.
    if (auto d = std::get_if<double>(&*v)) return clampToInt64(*d);
    if (auto s = std::get_if<std::string>(&*v)) {
        errno = 0;
        long long n = std::strtoll(s->c_str(), nullptr, 10);
        return n;
    }
    return 0;
}

double Settings::real(std::string_view key) const {
    auto v = value(key);
    if (!v) return 0.0;
    if (auto b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&*v)) return *d;
    // Text is read through strtod: "1.5x" gives 1.5 and "x" gives 0.
    if (auto s = std::get_if<std::string>(&*v)) return std::strtod(s->c_str(), nullptr);
    return 0.0;
}

std::optional<std::string> Settings::string(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto s = std::get_if<std::string>(&*v)) return *s;
    if (auto i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
    if (auto b = std::get_if<bool>(&*v)) return std::string(*b ? "1" : "0");
    // A double is written by the JSON writer, the same text the file holds.
    if (auto d = std::get_if<double>(&*v)) return Json(*d).dump();
    return std::nullopt;
}

std::optional<Settings::Data> Settings::data(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto d = std::get_if<Data>(&*v)) return *d;
    return std::nullopt;
}

void Settings::set(std::string_view key, Value value) {
    std::lock_guard lock(state_->mutex);
    state_->values.insert_or_assign(std::string(key), std::move(value));
    // Every change rewrites the whole file under the domain lock; a failed write keeps the value
    // in memory and records false.
    state_->lastWriteOK = state_->write();
}

void Settings::remove(std::string_view key) {
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    // Removing an absent key writes nothing and keeps the last outcome.
    if (it == state_->values.end()) return;
    state_->values.erase(it);
    state_->lastWriteOK = state_->write();
}

std::map<std::string, Settings::Value, std::less<>> Settings::values() const {
    std::lock_guard lock(state_->mutex);
    return state_->values;
}

void Settings::removeDomain(const std::string& domainName) {
    if (!validDomainName(domainName)) return;
    // The instance's own name uses its own state; any other valid name opens the sibling file in
    // the same directory through the registry, so live instances of that domain see it empty.
    auto target = domainName == domain_ ? state_ : domainFor(state_->file.parent_path() / (domainName + ".json"));
    std::lock_guard lock(target->mutex);
    target->values.clear();
    // With no values left, write deletes the file.
    target->lastWriteOK = target->write();
}

bool Settings::sync() {
    std::lock_guard lock(state_->mutex);
    // Rewrites the file from memory, which also retries after a failed write.
    state_->lastWriteOK = state_->write();
    return state_->lastWriteOK;
}

void Settings::resetAll() {
    auto defaults = shared();
    auto id = AppResources::current()->applicationId();
    // Without an application id nothing is cleared.
    if (!id) return;
    // The standard store's own domain is the one to clear, whatever it is named (tests replace it).
    defaults->removeDomain(defaults->domain());
    defaults->sync();
}

std::optional<Settings::DamagedFile> Settings::takeDamagedFile() {
    std::lock_guard lock(state_->mutex);
    // std::exchange leaves none behind, so only the first call answers the file.
    return std::exchange(state_->damaged, std::nullopt);
}

bool Settings::lastWriteSucceeded() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastWriteOK;
}

}  // namespace zd
