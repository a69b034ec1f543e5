#include "standin_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zd::standin {

using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

namespace {

// Written by save and required by load: a file carrying any other format value is refused.
constexpr int kFormat = 1;

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::string errnoText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// An absent name is written as JSON null, and textOrNone reads null, or any non-string, back as
// nullopt, so names survive a save and load.
json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

std::optional<std::string> textOrNone(const json& value) {
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

// Seconds since 1970 as a clock time. The clock counts in nanoseconds and ends in 2262: an expiry
// past that end (or before its start) is the end (the start), never an overflow.
Clock::time_point expiryAt(const json& seconds) {
    using Seconds = std::chrono::seconds;
    constexpr auto last = std::chrono::duration_cast<Seconds>(Clock::duration::max()).count();
    constexpr auto first = std::chrono::duration_cast<Seconds>(Clock::duration::min()).count();
    // The unsigned case is checked first because get<int64_t> cannot hold values above INT64_MAX.
    // Example: 10000000000 seconds exceeds last (about 9223372036) and yields time_point::max().
    if (seconds.is_number_unsigned() && seconds.get<std::uint64_t>() > static_cast<std::uint64_t>(last))
        return Clock::time_point::max();
    const auto count = seconds.get<std::int64_t>();
    if (count >= last) return Clock::time_point::max();
    // Example: -10000000000 is below first and yields time_point::min().
    if (count <= first) return Clock::time_point::min();
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Seconds(count)));
}

}  // namespace

std::string tokenKey(const std::string& token) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Each byte below becomes two hex digits, high nibble first, so SHA-256's 32 bytes give a
    // 64-character key, and the same token always gives the same key.
    EVP_Digest(token.data(), token.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

StandinStore::StandinStore(std::filesystem::path file) : file_(std::move(file)) {}

namespace {

// $XDG_DATA_HOME, else ~/.local/share; empty without either (never the working folder).
std::filesystem::path dataHome() {
    // Relative values are ignored, so XDG_DATA_HOME=data falls through to HOME instead of naming a
    // folder under the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / ".local/share";
    return {};
}

}  // namespace

std::filesystem::path StandinStore::defaultFile() {
    const auto data = dataHome();
    // An empty data home stays empty here instead of becoming the relative path
    // zd-standin/accounts.json.
    return data.empty() ? data : data / "zd-standin" / "accounts.json";
}

std::filesystem::path defaultModelsFolder() {
    const auto data = dataHome();
    return data.empty() ? data : data / "zantiq-dictation" / "standin-models";
}

std::expected<StoredState, std::string> StandinStore::load() const {
    StoredState state;
    std::error_code error;
    // A folder of that name would make the stream's read throw.
    if (std::filesystem::exists(file_, error) && !std::filesystem::is_regular_file(file_, error))
        return std::unexpected(file_.string() + " is not a file; move it away to start with no accounts");
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        // Only a missing file gives an empty state. Any other open failure, such as missing
        // permission, is an error, so an unreadable file is never replaced by an empty save.
        if (errno == ENOENT) return state;
        return std::unexpected(errnoText("cannot read", file_));
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // With exceptions off, invalid JSON yields a discarded value, which is not an object and is
    // reported as an unknown format.
    const json root = json::parse(text, nullptr, false);
    const auto broken = [this](const std::string& why) {
        return std::unexpected(file_.string() + " is not an accounts file of this stand-in (" + why +
                               "); move it away to start with no accounts");
    };
    if (!root.is_object() || root.value("format", json()) != kFormat) return broken("unknown format");
    // Missing sections default to empty, so a file holding only the format loads as an empty
    // state.
    const json accounts = root.value("accounts", json::array());
    const json refresh = root.value("refresh_tokens", json::object());
    const json api = root.value("api_tokens", json::object());
    if (!accounts.is_array() || !refresh.is_object() || !api.is_object()) return broken("wrong structure");
    for (const json& item : accounts) {
        if (!item.is_object() || !item.value("email", json()).is_string()) return broken("an account without e-mail");
        Account account{textOrNone(item.value("first_name", json())), textOrNone(item.value("last_name", json())),
                        item["email"].get<std::string>()};
        // If two entries share an e-mail, the later one wins.
        state.accounts[account.email] = account;
    }
    for (const auto& [key, email] : refresh.items()) {
        if (!email.is_string()) return broken("a refresh token without account");
        state.refreshTokens[key] = email.get<std::string>();
    }
    for (const auto& [key, entry] : api.items()) {
        if (!entry.is_object() || !entry.value("email", json()).is_string() ||
            !entry.value("expires_at", json()).is_number_integer())
            return broken("an API token without account or expiry");
        // Expired tokens are still loaded here; only save leaves them out.
        state.apiTokens[key] = {entry["email"].get<std::string>(), expiryAt(entry["expires_at"])};
    }
    return state;
}

std::expected<void, std::string> StandinStore::save(const StoredState& state) const {
    json accounts = json::array();
    for (const auto& [email, account] : state.accounts) {
        accounts.push_back(json{{"email", account.email},
                                {"first_name", optionalText(account.firstName)},
                                {"last_name", optionalText(account.lastName)}});
    }
    json refresh = json::object();
    for (const auto& [key, email] : state.refreshTokens) refresh[key] = email;
    json api = json::object();
    const auto now = Clock::now();
    for (const auto& [key, entry] : state.apiTokens) {
        // A token that expires exactly now is dropped as well.
        if (entry.second <= now) continue;
        api[key] = json{{"email", entry.first},
                        {"expires_at", std::chrono::duration_cast<std::chrono::seconds>(entry.second.time_since_epoch()).count()}};
    }
    const std::string text =
        json{{"format", kFormat}, {"accounts", accounts}, {"refresh_tokens", refresh}, {"api_tokens", api}}.dump(1) + "\n";

    const std::filesystem::path folder = file_.parent_path();
    std::error_code ec;
    // Permissions are set only on a folder created here; an existing folder keeps its mode.
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
        ::chmod(folder.c_str(), 0700);
    }
    std::string temporary = (file_.string() + ".XXXXXX");
    // mkstemp replaces the XXXXXX in place, so temporary then holds the real name used by unlink
    // and rename.
    const int fd = ::mkstemp(temporary.data());  // mode 0600
    if (fd < 0) return std::unexpected(errnoText("cannot create", temporary));
    const char* data = text.data();
    std::size_t left = text.size();
    // write may store fewer bytes than asked or be interrupted, so the loop advances by what was
    // written and retries on EINTR.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            auto error = errnoText("cannot write", temporary);
            ::close(fd);
            ::unlink(temporary.c_str());
            return std::unexpected(error);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // fsync runs before the rename so the replaced file already holds its data. A close error is
    // reported only when fsync succeeded, so the first error is the one kept.
    const bool synced = ::fsync(fd) == 0;
    auto error = synced ? std::string() : errnoText("cannot write", temporary);
    if (::close(fd) != 0 && synced) error = errnoText("cannot write", temporary);
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // The temporary sits in the same folder, so rename replaces the file in one step; on failure
    // the previous file stays as it was.
    if (::rename(temporary.c_str(), file_.c_str()) != 0) {
        auto error = errnoText("cannot replace", file_);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace zd::standin
