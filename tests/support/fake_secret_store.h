#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"

// Header-only: test targets below the platform layer link this support library too.
namespace zd::test {

// An in-memory secret store with the real store's identity and replace rules, a call log, and
// injectable failures per operation: for every account (`fail...`, with the status to answer) or
// for chosen accounts only (`refuse...`, answered as an internal error).
class FakeSecretStore : public SecretStore {
public:
    using Key = std::pair<std::string, std::string>;  // access group, account

    Status store(const std::string& group, const std::string& account, const Bytes& data) override {
        std::lock_guard lock(mutex_);
        calls.push_back("store " + group + " " + account);
        if (failStore) return *failStore;
        if (refuseStore.count(account)) return {internalError, "store refused"};
        items[{group, account}] = data;
        return {};
    }
    Status lookup(const std::string& group, const std::string& account, Bytes& out) override {
        std::lock_guard lock(mutex_);
        calls.push_back("lookup " + group + " " + account);
        if (failLookup) return *failLookup;
        if (refuseLookup.count(account)) return {internalError, "lookup refused"};
        auto it = items.find({group, account});
        if (it == items.end()) return {itemNotFound, ""};
        out = it->second;
        return {};
    }
    Status remove(const std::string& group, const std::string& account) override {
        std::lock_guard lock(mutex_);
        calls.push_back("remove " + group + " " + account);
        if (failRemove) return *failRemove;
        if (refuseRemove.count(account)) return {internalError, "remove refused"};
        return items.erase({group, account}) ? Status{} : Status{itemNotFound, ""};
    }

    // Whether some access group holds an item for `account`.
    bool has(const std::string& account) {
        std::lock_guard lock(mutex_);
        for (auto& [key, value] : items)
            if (key.second == account) return true;
        return false;
    }
    // The item of `account` in whichever access group holds it; empty when none does.
    Bytes bytes(const std::string& account) {
        std::lock_guard lock(mutex_);
        for (auto& [key, value] : items)
            if (key.second == account) return value;
        return {};
    }
    // Stores an item for `account` without going through the interface.
    void put(const std::string& account, Bytes data) {
        std::lock_guard lock(mutex_);
        items[{".", account}] = std::move(data);
    }

    std::map<Key, Bytes> items;
    std::vector<std::string> calls;
    std::optional<Status> failStore, failLookup, failRemove;
    std::set<std::string> refuseStore, refuseLookup, refuseRemove;

private:
    std::mutex mutex_;
};

}  // namespace zd::test
