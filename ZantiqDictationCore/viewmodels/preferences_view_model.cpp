/*
 * Holds the preferences window's selected tab and add-language state, and remembers the tab chosen
 * through selectTab() in settings.
 */
#include "viewmodels/preferences_view_model.h"

#include <stdexcept>

#include "foundation/settings_accessors.h"

namespace zd {

namespace {

int initialSelection(int initialTab, const Settings& defaults) {
    // A requested tab other than General is kept as given; General becomes the stored tab when one
    // exists, else stays General.
    if (initialTab != PreferencesTab::general) return initialTab;
    const auto stored = lastSelectedPreferencesTab(defaults);
    return stored ? stored->rawValue() : static_cast<int>(PreferencesTab::general);
}

}  // namespace

PreferencesViewModel::PreferencesViewModel(int initialTab, bool adding, std::shared_ptr<Settings> settings)
    : settings_(std::move(settings)) {
    if (!settings_) throw std::invalid_argument("PreferencesViewModel needs the settings");
    // Set before publishes(), so these first values send no objectWillChange.
    selectedTab.set(initialSelection(initialTab, *settings_));
    isAddingPreset.set(adding);
    publishes(selectedTab);
    publishes(isAddingPreset);
}

void PreferencesViewModel::selectTab(PreferencesTab tab) {
    selectedTab = tab.rawValue();
    settings_->set(lastSelectedTabKey, tab.rawValue());
}

void PreferencesViewModel::updateAddingPresetState(bool adding) { isAddingPreset = adding; }

}  // namespace zd
