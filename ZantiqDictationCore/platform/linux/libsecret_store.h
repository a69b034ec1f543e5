#pragma once

#include <string>

#include "platform/secret_store.h"

namespace zd {

// Items of the freedesktop Secret Service through libsecret, with the attributes "access_group"
// and "account" of the schema "com.zantiqdictation.Keychain", stored in one collection (the
// default one unless another D-Bus path or alias is given).
class LibsecretStore : public SecretStore {
public:
    static constexpr const char* kSchemaName = "com.zantiqdictation.Keychain";

    LibsecretStore();
    explicit LibsecretStore(std::string collection);

    Status store(const std::string& accessGroup, const std::string& account, const Bytes& data) override;
    Status lookup(const std::string& accessGroup, const std::string& account, Bytes& out) override;
    Status remove(const std::string& accessGroup, const std::string& account) override;

private:
    std::string collection_;
};

}  // namespace zd
