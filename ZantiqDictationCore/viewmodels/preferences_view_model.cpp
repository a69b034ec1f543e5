#include "viewmodels/preferences_view_model.h"

#include "foundation/settings_accessors.h"

namespace zd {

namespace {

int initialSelection(int initialTab, const UserDefaults& defaults) {
    if (initialTab != PreferencesTab::general) return initialTab;
    const auto stored = lastSelectedPreferencesTab(defaults);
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
