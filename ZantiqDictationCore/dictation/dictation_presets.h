#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/model_preset.h"

namespace zd {

// The stored language presets and where their model files live. Any thread.
class DictationPresets {
public:
    virtual ~DictationPresets() = default;

    virtual std::optional<ModelPreset> selectedPreset() = 0;
    virtual std::vector<ModelPreset> modelPresets() = 0;
    virtual void setSelectedPreset(const ModelPreset& preset) = 0;
    // Where the preset's model file belongs; empty when its name cannot be a file of the models
    // folder.
    virtual std::filesystem::path modelLocation(const ModelPreset& preset) = 0;
};

}  // namespace zd
