#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json_coding.h"

namespace zd {

// One release as the update feed describes it. The feed is a JSON object:
//   {"version": "1.3.0", "build": "57", "url": "https://.../ZantiqDictation-1.3.0.deb",
//    "sha256": "<64 hex digits>", "signature": "<base64 Ed25519 signature>",
//    "length": 123456, "notes": "..."}
// "length" and "notes" are optional. The signature is made with the developer's Ed25519 key over
// signedMessage(): it binds the file's digest to the version and build it claims, so neither a
// changed file nor an old signed release passed off as a newer one verifies.
struct UpdateItem {
    std::string version;
    std::string build;
    std::string url;
    std::string sha256;     // lower-case hexadecimal after reading
    std::string signature;  // base64
    std::optional<std::int64_t> length;
    std::optional<std::string> notes;

    // "zantiq-dictation-update\n" + version + "\n" + build + "\n" + sha256
    std::string signedMessage() const;

    static UpdateItem fromJSON(const Json& json);
    Json toJSON() const;
    bool operator==(const UpdateItem&) const = default;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::UpdateItem)
