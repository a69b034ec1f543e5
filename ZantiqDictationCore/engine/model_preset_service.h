#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/model_preset_service_protocol.h"
#include "platform/settings.h"
#include "runtime/event_bus.h"

namespace zd {

// The user's language presets and the selected one, kept in the settings ("modelPresets",
// "selectedModelPresetId"). Any thread: one access at a time, each write stored before the call
// returns and announced on the main queue after that.
class ModelPresetService final : public ModelPresetServiceProtocol {
public:
    static constexpr Event<> modelPresetsDidChange{"modelPresetsDidChange"};
    static constexpr Event<> selectedPresetDidChange{"selectedPresetDidChange"};

    // Announces on `bus`.
    ModelPresetService(std::shared_ptr<Settings> settings, std::shared_ptr<EventBus> bus);

    std::optional<std::string> getSelectedModelPresetId() override;
    void setSelectedModelPreset(const ModelPreset& preset) override;
    // The first stored preset with the selected id; none when no id is stored or none has it.
    std::optional<ModelPreset> getSelectedModelPreset() override;
    std::vector<ModelPreset> getModelPresets() override;
    // Stable: by the model's order, then by language name (canonically normalised, compared by
    // Unicode scalar values).
    std::vector<ModelPreset> getSortedModelPresets() override;
    void updateModelPresets(const std::vector<ModelPreset>& presets) override;
    void clearSelectedModelPreset() override;
    // Replaces the model of the language's preset (same id and place) or appends a new preset with
    // a new id; the only preset becomes the selected one.
    ModelPreset addModelPreset(const Model& model, const Language& language) override;

private:
    // With mutex_ held.
    void saveSelectedModelPreset(const ModelPreset& preset);
    void saveModelPresets(const std::vector<ModelPreset>& presets);
    void postOnMain(const Event<>& event);

    std::shared_ptr<Settings> settings_;
    std::shared_ptr<EventBus> bus_;
    std::mutex mutex_;
};

}  // namespace zd
