/*
 * Reads and writes one update-feed entry as JSON and builds the text its signature covers.
 * fromJSON requires the five strings and accepts an optional integer length and optional notes. It
 * then lowercases the digest and rejects it unless it is exactly 64 hex digits. toJSON writes
 * length and notes only when they are present.
 */
#include "foundation/update_item.h"

#include <algorithm>
#include <cctype>

namespace zd {

std::string UpdateItem::signedMessage() const {
    return "zantiq-dictation-update\n" + version + "\n" + build + "\n" + sha256;
}

UpdateItem UpdateItem::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "UpdateItem");
    UpdateItem item;
    item.version = JSONCoding::requireString(json, "version");
    item.build = JSONCoding::requireString(json, "build");
    item.url = JSONCoding::requireString(json, "url");
    item.sha256 = JSONCoding::requireString(json, "sha256");
    item.signature = JSONCoding::requireString(json, "signature");
    if (const Json* length = JSONCoding::optional(json, "length")) {
        if (!length->is_number_integer()) JSONCoding::typeMismatch(*length, "length", "integer");
        item.length = length->get<std::int64_t>();
    }
    item.notes = JSONCoding::optionalString(json, "notes");

    // Lowercasing before the check means the digest that signedMessage() joins in is lower case
    // whatever case the feed used.
    std::transform(item.sha256.begin(), item.sha256.end(), item.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool hex = item.sha256.size() == 64 &&
                     std::all_of(item.sha256.begin(), item.sha256.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (!hex) JSONCoding::typeMismatch(json.at("sha256"), "sha256", "64 hexadecimal digits");
    return item;
}

Json UpdateItem::toJSON() const {
    Json json{{"version", version}, {"build", build}, {"url", url}, {"sha256", sha256}, {"signature", signature}};
    if (length) json["length"] = *length;
    if (notes) json["notes"] = *notes;
    return json;
}

}  // namespace zd
