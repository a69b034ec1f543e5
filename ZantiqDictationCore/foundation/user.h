#pragma once

#include <optional>
#include <string>

#include "foundation/json_coding.h"

namespace zd {

// The signed-in account as the service reports it. `id` identifies the value inside the client
// only: it is never read from nor written to JSON, and every read makes a fresh one.
class User {
public:
    User(std::string id, std::optional<std::string> firstName, std::optional<std::string> lastName, std::string email)
        : id_(std::move(id)), firstName_(std::move(firstName)), lastName_(std::move(lastName)), email_(std::move(email)) {}

    const std::string& id() const { return id_; }
    const std::optional<std::string>& firstName() const { return firstName_; }
    const std::optional<std::string>& lastName() const { return lastName_; }
    const std::string& email() const { return email_; }

    static User fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string id_;
    std::optional<std::string> firstName_;
    std::optional<std::string> lastName_;
    std::string email_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::User)
