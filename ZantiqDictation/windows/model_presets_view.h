#pragma once

#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "windows/model_observer.h"
#include "windows/model_presets_overview_view.h"

namespace zd {

class AddModelPresetView;
class AddModelPresetViewModel;
class EventBus;
class ModelPresetServiceProtocol;
class PreferencesViewModel;

// The Languages tab: the list of languages, or the add-language page while the preferences'
// adding flag is set. The flag belongs to the preferences view model, so it survives tab changes.
class ModelPresetsView : public QWidget {
public:
    struct Dependencies {
        std::shared_ptr<ModelPresetServiceProtocol> presetService;                 // required
        std::shared_ptr<EventBus> bus;  // required: where the store announces its changes
        std::function<std::shared_ptr<AddModelPresetViewModel>()> makeAddViewModel;  // required
        ModelPresetsOverviewView::ModelFileLocation modelFileLocation;  // required: where a model's file is
    };

    explicit ModelPresetsView(std::shared_ptr<PreferencesViewModel> preferences, Dependencies dependencies,
                              QWidget* parent = nullptr);

    ModelPresetsOverviewView* overview() const { return overview_; }
    AddModelPresetView* addPage() const { return addPage_; }

private:
    void showPage();

    std::shared_ptr<PreferencesViewModel> preferences_;
    Dependencies deps_;
    QVBoxLayout* layout_;
    std::optional<bool> shownAdding_;
    ModelPresetsOverviewView* overview_ = nullptr;
    AddModelPresetView* addPage_ = nullptr;
    ModelObserver observer_;
};

}  // namespace zd
