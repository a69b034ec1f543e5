/*
 * Keeps header fields in a vector in the order they were first set, matching names without regard
 * to ASCII case, so set() replaces a value in place and get() answers the first match.
 */
#include "platform/http_transport.h"

#include <algorithm>
#include <strings.h>

namespace zd {

namespace {
bool sameName(const std::string& a, const std::string& b) {
    // Comparing sizes first keeps strncasecmp within both strings: "Host" matches "host" but not
    // "Hosts".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}
}  // namespace

void HTTPHeaders::set(const std::string& name, std::string value) {
    for (auto& field : fields_) {
        if (sameName(field.first, name)) {
            // Names are unique: every write goes through here.
            field.second = std::move(value);
            return;
        }
    }
    fields_.emplace_back(name, std::move(value));
}

void HTTPHeaders::remove(const std::string& name) {
    // Removes every field with that name, not just the first.
    std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> HTTPHeaders::get(const std::string& name) const {
    for (const auto& field : fields_) {
        if (sameName(field.first, name)) return field.second;
    }
    return std::nullopt;
}

}  // namespace zd
