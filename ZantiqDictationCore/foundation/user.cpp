#include "foundation/user.h"

#include "runtime/uuid.h"

namespace zd {

User User::fromJSON(const Json& json) {
    auto email = JSONCoding::requireString(json, "email");
    auto firstName = JSONCoding::optionalString(json, "first_name");
    auto lastName = JSONCoding::optionalString(json, "last_name");
    // The identity is made only once every member has been read.
    return User(UUID::uuidString(), std::move(firstName), std::move(lastName), std::move(email));
}

Json User::toJSON() const {
    Json json = Json::object();
    json["email"] = email_;
    if (firstName_) json["first_name"] = *firstName_;
    if (lastName_) json["last_name"] = *lastName_;
    return json;
}

}  // namespace zd
