#pragma once

#include <string>

#include "foundation/json_coding.h"
#include "foundation/language.h"
#include "foundation/model.h"

namespace zd {

// A language the user added, with the speech model chosen for it. Told apart by `id`.
class ModelPreset {
public:
    ModelPreset(std::string id, Model model, Language language)
        : id_(std::move(id)), model_(std::move(model)), language_(std::move(language)) {}

    const std::string& id() const { return id_; }
    const Model& model() const { return model_; }
    const Language& language() const { return language_; }

    static ModelPreset fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string id_;
    Model model_;
    Language language_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::ModelPreset)
