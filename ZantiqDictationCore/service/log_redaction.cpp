#include "service/log_redaction.h"

#include <array>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "platform/http_transport.h"

namespace zd {

namespace {

using Json = nlohmann::ordered_json;

// Called only on trees no deeper than maxJSONDepth.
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

// How deeply the brackets of a JSON text nest (those inside strings do not count), looked at
// before the text is parsed into a tree.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where an unquoted value ends: at a separator of JSON, query strings or header lists.
bool endsBareValue(char c) {
    return isBlank(c) || c == ',' || c == ';' || c == '&' || c == '}' || c == ']' || c == ')' || c == '"' ||
           c == '\'';
}

// Text that is not a JSON tree (a broken answer, a form body): every value written after a
// secret name and ':' or '=' is replaced; quoted values keep their quotes. One pass, no recursion.
std::string redactText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (!isNameCharacter(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < n && isNameCharacter(text[end])) ++end;
        const std::string_view name = text.substr(i, end - i);
        out.append(name);
        i = end;
        if (!LogRedaction::isSecretKey(name)) continue;

        std::size_t j = end;
        if (j < n && (text[j] == '"' || text[j] == '\'')) ++j;
        while (j < n && isBlank(text[j])) ++j;
        if (j >= n || (text[j] != ':' && text[j] != '=')) continue;
        ++j;
        while (j < n && isBlank(text[j])) ++j;
        std::size_t valueEnd = j;
        std::string replacement;
        if (j < n && (text[j] == '"' || text[j] == '\'')) {
            const char quote = text[j];
            std::size_t k = j + 1;
            while (k < n && text[k] != quote) k += text[k] == '\\' ? 2 : 1;
            valueEnd = std::min(k + 1, n);
            replacement = std::string(1, quote) + LogRedaction::placeholder + quote;
        } else {
            while (valueEnd < n && !endsBareValue(text[valueEnd])) ++valueEnd;
            const std::string_view value = text.substr(j, valueEnd - j);
            if (value.empty() || value == "null") continue;
            replacement = LogRedaction::placeholder;
        }
        out.append(text.substr(i, j - i));
        out += replacement;
        i = valueEnd;
    }
    return out;
}

}  // namespace

bool LogRedaction::isSecretKey(std::string_view key) {
    // Credentials, and what the user said and wrote: the dictated text, the text around the
    // cursor and the answer that is pasted.
    static constexpr std::array<std::string_view, 12> secrets = {
        "apitoken",  "refreshtoken", "code",        "idtoken", "accesstoken", "codeverifier", "inputtext",
        "instructions", "context",   "textbeforecursor", "textaftercursor", "completion"};
    // Compared letter by letter with separators skipped, so no copy is made.
    for (auto secret : secrets) {
        std::size_t s = 0;
        bool same = true;
        for (char c : key) {
            if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (s >= secret.size() || secret[s] != c) {
                same = false;
                break;
            }
            ++s;
        }
        if (same && s == secret.size()) return true;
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
    return fields.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string LogRedaction::bodyText(std::string_view body) {
    if (nestingDepth(body) > maxJSONDepth) return redactText(body);
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) return redactText(body);
    redact(json);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zd
