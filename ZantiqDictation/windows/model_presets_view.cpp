/*
 * Swaps the Languages tab between the language list and the add-language page, following the
 * preferences view model's adding flag. The constructor checks the four dependencies and then
 * observes the view model. Each change reaches showPage, which builds a new page only when the
 * flag differs from the one last shown. Both pages get a Binding that reaches the view model
 * through a weak pointer, so a page that outlives the view model reads false and writes nothing.
 * The add page's already-added check asks the preset store afresh on every call.
 */
#include "windows/model_presets_view.h"

#include <filesystem>
#include <stdexcept>

#include "engine/model_preset_service.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "viewmodels/preferences_view_model.h"
#include "windows/add_model_preset_view.h"
#include "windows/binding.h"
#include "windows/model_presets_overview_view.h"

namespace zd {

ModelPresetsView::ModelPresetsView(std::shared_ptr<PreferencesViewModel> preferences, Dependencies dependencies,
                                   QWidget* parent)
    : QWidget(parent), preferences_(std::move(preferences)), deps_(std::move(dependencies)) {
    // A missing dependency fails at construction with std::invalid_argument, rather than later
    // when a page first needs it.
    if (!deps_.presetService || !deps_.bus || !deps_.makeAddViewModel || !deps_.modelFileLocation)
        throw std::invalid_argument("the Languages tab was given an incomplete set of dependencies");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    observer_ = ModelObserver(*preferences_, [this] { showPage(); });
    showPage();
}

void ModelPresetsView::showPage() {
    const bool adding = preferences_->isAddingPreset.get();
    // shownAdding_ starts empty, so the first call always builds a page. A later view model change
    // that leaves the flag as it was keeps the current page and its state.
    if (shownAdding_ == adding) return;
    shownAdding_ = adding;
    // The page that closes itself may still be inside its own handler: let Qt delete it later.
    for (QWidget* old : {static_cast<QWidget*>(overview_), static_cast<QWidget*>(addPage_)}) {
        if (!old) continue;
        old->hide();
        layout_->removeWidget(old);
        old->deleteLater();
    }
    overview_ = nullptr;
    addPage_ = nullptr;
    // The binding holds the view model only weakly, so the pages do not keep it alive.
    std::weak_ptr<PreferencesViewModel> weak = preferences_;
    Binding<bool> flag([weak] { auto p = weak.lock(); return p && p->isAddingPreset.get(); },
                       [weak](bool value) {
                           if (auto p = weak.lock()) p->isAddingPreset = value;
                       });
    if (adding) {
        addPage_ = new AddModelPresetView(flag, deps_.makeAddViewModel());
        // A language already in the list, with its model on disk, is not offered again; one whose
        // model went missing is, since adding it again brings the model back.
        auto presets = deps_.presetService;
        auto location = deps_.modelFileLocation;
        addPage_->setAlreadyAdded([presets, location](const std::string& languageId) {
            for (const auto& preset : presets->getSortedModelPresets()) {
                if (preset.language().id() != languageId) continue;
                const std::optional<std::filesystem::path> path = location(preset.model());
                std::error_code ec;
                // A failed existence check (ec set) counts as a missing file, so such a language
                // is offered again.
                if (path && std::filesystem::exists(*path, ec)) return true;
            }
            return false;
        });
        layout_->addWidget(addPage_);
    } else {
        overview_ = new ModelPresetsOverviewView(flag, deps_.presetService, deps_.bus, deps_.modelFileLocation);
        layout_->addWidget(overview_);
    }
}

}  // namespace zd
