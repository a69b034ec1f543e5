#pragma once

#include <string>

#include "foundation/json_coding.h"

namespace zd {

// A dictation language of the catalogue; its identity is the language code.
class Language {
public:
    Language(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }

    static Language fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string id_;
    std::string name_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::Language)
