#include "service/log_redaction.h"

#include <array>
#include <strings.h>

#include <nlohmann/json.hpp>

namespace zd {

namespace {

using Json = nlohmann::ordered_json;

void redact(Json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (LogRedaction::isSecretKey(key) && !member.is_null()) {
                member = LogRedaction::placeholder;
            } else {
                redact(member);
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) redact(item);
    }
}

}  // namespace

bool LogRedaction::isSecretKey(std::string_view key) {
    static constexpr std::array<std::string_view, 6> secrets = {"api_token",    "refresh_token", "code",
                                                                "id_token",     "access_token",  "code_verifier"};
    for (auto secret : secrets) {
        if (key == secret) return true;
    }
    return false;
}

std::string LogRedaction::headersText(const HTTPHeaders& headers) {
    Json fields = Json::object();
    for (const auto& [name, value] : headers.fields()) {
        if (strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Proxy-Authorization") == 0) {
            const auto space = value.find(' ');
            fields[name] = space == std::string::npos ? std::string(placeholder)
                                                      : value.substr(0, space + 1) + placeholder;
        } else {
            fields[name] = value;
        }
    }
    return fields.dump();
}

std::string LogRedaction::bodyText(std::string_view body) {
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return std::string(body);
    redact(json);
    return json.dump();
}

}  // namespace zd
