/*
 * Converts a preset to and from JSON, nesting the model and language objects under "model" and
 * "language" through their own converters.
 */
#include "foundation/model_preset.h"

namespace zd {

ModelPreset ModelPreset::fromJSON(const Json& json) {
    auto id = JSONCoding::requireString(json, "id");
    // Each nested object is decoded by its own type's fromJSON.
    auto model = Model::fromJSON(JSONCoding::require(json, "model"));
    auto language = Language::fromJSON(JSONCoding::require(json, "language"));
    return ModelPreset(std::move(id), std::move(model), std::move(language));
}

Json ModelPreset::toJSON() const {
    Json json = Json::object();
    json["id"] = id_;
    json["model"] = model_.toJSON();
    json["language"] = language_.toJSON();
    return json;
}

}  // namespace zd
