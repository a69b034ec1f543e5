#pragma once

#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model_preset.h"
#include "runtime/event_bus.h"
#include "windows/binding.h"
#include "windows/preferences_page.h"

namespace zd {

class ModelPresetServiceProtocol;

// The list of the user's languages: pick the one used for dictation, remove one (when it was the
// selected one, its neighbour is selected; a model file no other language uses is deleted), or open
// the add-language page. A copy of the preset store, reloaded whenever the store announces a change
// on `bus` while the list is shown.
class ModelPresetsOverviewView : public PreferencesPage {
public:
    // Where a model's file is stored; none for a file name that is not one plain name.
    using ModelFileLocation = std::function<std::optional<std::filesystem::path>(const Model&)>;

    // `presetService` null: the process-wide store; `modelFileLocation` empty: the models folder.
    explicit ModelPresetsOverviewView(Binding<bool> isAddingPreset,
                                      std::shared_ptr<ModelPresetServiceProtocol> presetService,
                                      std::shared_ptr<EventBus> bus, ModelFileLocation modelFileLocation,
                                      QWidget* parent = nullptr);
    ~ModelPresetsOverviewView() override;

    void loadModelPresets();
    void selectModelPreset(const ModelPreset& preset);
    void removeModelPreset(const ModelPreset& preset);

    const std::vector<ModelPreset>& modelPresets() const { return modelPresets_; }
    const std::optional<std::string>& selectedPresetId() const { return selectedPresetId_; }
    // The rows' buttons, in list order (for the tab's keyboard order and tests).
    QList<QPushButton*> rowButtons() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    // Deletes the removed preset's model file unless one of `remaining` uses the same file.
    void removeUnusedModelFile(const ModelPreset& removed, const std::vector<ModelPreset>& remaining);
    void stopObserving();

    Binding<bool> isAddingPreset_;
    std::shared_ptr<ModelPresetServiceProtocol> presetService_;
    std::shared_ptr<EventBus> bus_;
    ModelFileLocation modelFileLocation_;
    std::optional<std::string> selectedPresetId_;
    std::vector<ModelPreset> modelPresets_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    EventBus::Token presetsObserver_;
    EventBus::Token selectionObserver_;
};

}  // namespace zd
