/*
 * Holds the one boolean of the version-check answer, read from and written back to the JSON key
 * "supported".
 */
#pragma once

#include "foundation/json_coding.h"

namespace zd {

// The answer of "update_check_version".
class CheckVersionResponse {
public:
    explicit CheckVersionResponse(bool supported) : supported_(supported) {}
    bool supported() const { return supported_; }

    static CheckVersionResponse fromJSON(const Json& json) {
        return CheckVersionResponse(JSONCoding::requireBool(json, "supported"));
    }
    Json toJSON() const { return Json{{"supported", supported_}}; }

private:
    bool supported_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::CheckVersionResponse)
