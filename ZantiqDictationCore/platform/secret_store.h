#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zd {

// The machine's store of small secrets (generic-password items). An item is identified by its
// access group and account alone. Results carry keychain-style status codes so callers keep one
// set of rules on every platform.
class SecretStore {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t itemNotFound = -25300;
    static constexpr std::int32_t param = -50;
    static constexpr std::int32_t notAvailable = -25291;         // no secret service on the bus
    static constexpr std::int32_t interactionNotAllowed = -25308;  // the collection is locked
    static constexpr std::int32_t internalError = -26276;

    // How the messages of notAvailable and interactionNotAllowed begin; the rest says what to do.
    static constexpr const char* notAvailableMessage = "The keyring is not available: ";

    struct Status {
        std::int32_t code = success;
        // The secret service's own text for a failure; empty when it gave none.
        std::string message;
        bool ok() const { return code == success; }
    };

    virtual ~SecretStore() = default;

    // Stores `data`, replacing an item with the same identity in one step: when the write fails
    // the earlier item is still there.
    virtual Status store(const std::string& accessGroup, const std::string& account, const Bytes& data) = 0;
    // itemNotFound when there is no such item; `out` receives the bytes otherwise.
    virtual Status lookup(const std::string& accessGroup, const std::string& account, Bytes& out) = 0;
    // success also when there was nothing to remove is NOT promised: itemNotFound then.
    virtual Status remove(const std::string& accessGroup, const std::string& account) = 0;
};

}  // namespace zd
