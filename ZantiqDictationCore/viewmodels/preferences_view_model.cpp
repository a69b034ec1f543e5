#include "viewmodels/preferences_view_model.h"

namespace zd {

namespace {

int initialSelection(int initialTab, const UserDefaults& defaults) {
    if (initialTab != PreferencesTab::general) return initialTab;
    if (!defaults.hasObject(PreferencesViewModel::lastSelectedTabKey)) return PreferencesTab::general;
    const auto stored = PreferencesTab::fromRawValue(defaults.integer(PreferencesViewModel::lastSelectedTabKey));
    return stored ? stored->rawValue() : static_cast<int>(PreferencesTab::general);
}

}  // namespace

PreferencesViewModel::PreferencesViewModel(int initialTab, bool adding, std::shared_ptr<UserDefaults> userDefaults)
    : userDefaults_(userDefaults ? std::move(userDefaults) : UserDefaults::standard()) {
    selectedTab.set(initialSelection(initialTab, *userDefaults_));
    isAddingPreset.set(adding);
    publishes(selectedTab);
    publishes(isAddingPreset);
}

void PreferencesViewModel::selectTab(PreferencesTab tab) {
    selectedTab = tab.rawValue();
    userDefaults_->set(lastSelectedTabKey, tab.rawValue());
}

void PreferencesViewModel::updateAddingPresetState(bool adding) { isAddingPreset = adding; }

}  // namespace zd
