#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"

// Header-only: test targets below the platform layer link this support library too.
namespace zd::test {

// An in-memory secret store with the real store's identity and replace rules, a call log, and
// injectable failures per operation.
class FakeSecretStore : public SecretStore {
public:
    using Key = std::pair<std::string, std::string>;  // access group, account

    Status store(const std::string& group, const std::string& account, const Bytes& data) override {
        std::lock_guard lock(mutex_);
        calls.push_back("store " + group + " " + account);
        if (failStore) return *failStore;
        items[{group, account}] = data;
        return {};
    }
    Status lookup(const std::string& group, const std::string& account, Bytes& out) override {
        std::lock_guard lock(mutex_);
        calls.push_back("lookup " + group + " " + account);
        if (failLookup) return *failLookup;
        auto it = items.find({group, account});
        if (it == items.end()) return {itemNotFound, ""};
        out = it->second;
        return {};
    }
    Status remove(const std::string& group, const std::string& account) override {
        std::lock_guard lock(mutex_);
        calls.push_back("remove " + group + " " + account);
        if (failRemove) return *failRemove;
        return items.erase({group, account}) ? Status{} : Status{itemNotFound, ""};
    }

    std::map<Key, Bytes> items;
    std::vector<std::string> calls;
    std::optional<Status> failStore, failLookup, failRemove;

private:
    std::mutex mutex_;
};

}  // namespace zd::test
