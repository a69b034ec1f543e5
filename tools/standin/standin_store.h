#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zd::standin {

struct Account {
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::string email;
};

// What the stand-in keeps between runs: the accounts and the tokens issued to them. Tokens are
// known only by their SHA-256 (`tokenKey`), so the file holds nothing that can be presented.
struct StoredState {
    std::map<std::string, Account> accounts;                        // by email
    std::map<std::string, std::string> refreshTokens;               // token key -> email
    std::map<std::string, std::pair<std::string, std::chrono::system_clock::time_point>> apiTokens;  // -> email, expiry
};

// The key under which a token is kept: its SHA-256 in hex.
std::string tokenKey(const std::string& token);

// The accounts file of a stand-in: one JSON document, replaced whole on every save (a temporary
// file in the same folder, flushed, then renamed over it), readable by its owner only, in a
// folder only the owner may enter. Not thread-safe: the server calls it under its own lock.
class StandinStore {
public:
    explicit StandinStore(std::filesystem::path file);

    // $XDG_DATA_HOME/zd-standin/accounts.json (~/.local/share when the variable is unset or relative).
    // $XDG_DATA_HOME/zd-standin/accounts.json; empty without a data folder (accounts in memory).
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return file_; }

    // The stored state; an empty one when the file does not exist yet. A file that exists but cannot
    // be read or understood is an error (it is not overwritten by an empty state).
    std::expected<StoredState, std::string> load() const;

    // Writes the state; API tokens that have expired are left out. Creates the folder when needed.
    std::expected<void, std::string> save(const StoredState& state) const;

private:
    std::filesystem::path file_;
};

// The models folder the README names: $XDG_DATA_HOME/zantiq-dictation/standin-models; empty
// without a data folder.
std::filesystem::path defaultModelsFolder();

}  // namespace zd::standin
