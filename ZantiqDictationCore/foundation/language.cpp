/*
 * Maps a language to and from a JSON object whose "id" and "name" are both required strings.
 */
#include "foundation/language.h"

namespace zd {

Language Language::fromJSON(const Json& json) {
    auto id = JSONCoding::requireString(json, "id");
    auto name = JSONCoding::requireString(json, "name");
    return Language(std::move(id), std::move(name));
}

Json Language::toJSON() const {
    Json json = Json::object();
    json["id"] = id_;
    json["name"] = name_;
    return json;
}

}  // namespace zd
