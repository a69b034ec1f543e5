/*
 * Abstract interface to the preset store: reading and setting the selected preset or its id,
 * reading the preset list as stored or sorted, replacing the list, clearing the selection and
 * adding a preset for a model and language.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/language.h"
#include "foundation/model.h"
#include "foundation/model_preset.h"

namespace zd {

// The preset store as the container and the completion service hold it.
class ModelPresetServiceProtocol {
public:
    // Virtual, so deleting a store through this type runs the implementation's destructor.
    virtual ~ModelPresetServiceProtocol() = default;
    virtual std::optional<std::string> getSelectedModelPresetId() = 0;
    virtual void setSelectedModelPreset(const ModelPreset& preset) = 0;
    virtual std::optional<ModelPreset> getSelectedModelPreset() = 0;
    virtual std::vector<ModelPreset> getModelPresets() = 0;
    virtual std::vector<ModelPreset> getSortedModelPresets() = 0;
    virtual void updateModelPresets(const std::vector<ModelPreset>& presets) = 0;
    virtual void clearSelectedModelPreset() = 0;
    virtual ModelPreset addModelPreset(const Model& model, const Language& language) = 0;
};

}  // namespace zd
