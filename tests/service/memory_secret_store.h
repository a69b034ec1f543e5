/*
 * Keeps secrets in memory under (group, account) behind one mutex, and lets a test make store,
 * lookup or remove refuse chosen accounts through failStore, failLookup and failRemove, which
 * return internalError without acting. has, bytes and put reach items by account alone, so tests
 * can inspect and plant data without knowing the group.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/secret_store.h"

namespace zd::test {

// An in-memory secret store whose operations on chosen accounts can be made to fail.
class MemorySecretStore : public SecretStore {
public:
    Status store(const std::string& group, const std::string& account, const Bytes& data) override {
        std::lock_guard lock(mutex);
        // The refusal is checked before any write, so a refused store leaves the old value in
        // place.
        if (failStore.count(account)) return {internalError, "store refused"};
        items[{group, account}] = data;
        return {};
    }
    Status lookup(const std::string& group, const std::string& account, Bytes& out) override {
        std::lock_guard lock(mutex);
        if (failLookup.count(account)) return {internalError, "lookup refused"};
        auto it = items.find({group, account});
        // A missing item is itemNotFound with an empty message, which sets it apart from a
        // refusal.
        if (it == items.end()) return {itemNotFound, ""};
        out = it->second;
        return {};
    }
    Status remove(const std::string& group, const std::string& account) override {
        std::lock_guard lock(mutex);
        if (failRemove.count(account)) return {internalError, "remove refused"};
        return items.erase({group, account}) ? Status{} : Status{itemNotFound, ""};
    }
    bool has(const std::string& account) {
        std::lock_guard lock(mutex);
        // has and bytes ignore the group and use the first matching account in the map's (group,
        // account) order.
        for (auto& [key, value] : items)
            if (key.second == account) return true;
        return false;
    }
    Bytes bytes(const std::string& account) {
        std::lock_guard lock(mutex);
        for (auto& [key, value] : items)
            if (key.second == account) return value;
        return {};
    }
    void put(const std::string& account, Bytes data) {
        std::lock_guard lock(mutex);
        // put always files under group ".", so lookup finds it only when asked with that group.
        items[{".", account}] = std::move(data);
    }

    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Bytes> items;
    std::set<std::string> failStore, failLookup, failRemove;
};

}  // namespace zd::test
