#pragma once

#include <memory>

#include "foundation/preferences_tab.h"
#include "foundation/settings_accessors.h"
#include "platform/settings.h"
#include "runtime/observable_value.h"
#include "viewmodels/observable_object.h"

namespace zd {

// State of the preferences window: the selected tab (an integer raw value, so any integer can be
// held; readers show General for one that names no tab) and whether the Language tab shows the
// add-language flow. Opening at General restores the tab last chosen through selectTab().
// Main thread only.
class PreferencesViewModel : public ObservableObject {
public:
    // The last tab is remembered in `settings`; throws std::invalid_argument without them.
    PreferencesViewModel(int initialTab, bool isAddingPreset, std::shared_ptr<Settings> settings);

    static constexpr const char* lastSelectedTabKey = SettingsKeys::lastSelectedPreferencesTab;

    ObservableValue<int> selectedTab;
    ObservableValue<bool> isAddingPreset;

    // Selects the tab and remembers it for the next window opened at General.
    void selectTab(PreferencesTab tab);
    void updateAddingPresetState(bool adding);

private:
    std::shared_ptr<Settings> settings_;
};

}  // namespace zd
