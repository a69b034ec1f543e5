/*
 * Converts a catalogue model to and from a JSON object with snake_case keys; when decoding, every
 * key except "download_url" must be present.
 */
#include "foundation/model.h"

namespace zd {

Model Model::fromJSON(const Json& json) {
    auto name = JSONCoding::requireString(json, "name");
    auto languageSupport = JSONCoding::requireString(json, "language_support");
    auto size = JSONCoding::requireInt64(json, "size");
    auto isQuantized = JSONCoding::requireBool(json, "is_quantized");
    auto file = JSONCoding::requireString(json, "file");
    auto hash = JSONCoding::requireString(json, "hash");
    auto order = JSONCoding::requireInt64(json, "order");
    // download_url may be absent, and then decodes to none.
    auto downloadUrl = JSONCoding::optionalString(json, "download_url");
    return Model(std::move(name), std::move(languageSupport), size, isQuantized, std::move(file), std::move(hash), order,
                 std::move(downloadUrl));
}

Json Model::toJSON() const {
    Json json = Json::object();
    json["name"] = name_;
    json["language_support"] = languageSupport_;
    json["size"] = size_;
    json["is_quantized"] = isQuantized_;
    json["file"] = file_;
    json["hash"] = hash_;
    json["order"] = order_;
    // The key is written only when set, so an absent download address stays absent across a round
    // trip through toJSON and fromJSON.
    if (downloadUrl_) json["download_url"] = *downloadUrl_;
    return json;
}

}  // namespace zd
