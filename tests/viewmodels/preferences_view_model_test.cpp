/*
 * Tests how the preferences window picks its starting tab and what it remembers. A stored tab is
 * used only when the window opens at tab 0 and the stored value names a tab. Any other opening tab
 * is kept as given, even an out-of-range one. Only selectTab writes the stored tab; assigning
 * selectedTab directly does not.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_store.h"
#include "viewmodels/preferences_view_model.h"

namespace zd {
namespace {

// One row: the stored integer or nothing, the tab the window is opened at, and the tab expected
// after construction.
struct TabCase {
    std::optional<std::int64_t> stored;  // none: nothing stored
    int initialTab;
    int expected;
};
void PrintTo(const TabCase& c, std::ostream* os) {
    *os << "stored " << (c.stored ? std::to_string(*c.stored) : "nothing") << ", opened at " << c.initialTab;
}

class InitialTab : public ::testing::TestWithParam<TabCase> {};

TEST_P(InitialTab, RestoresTheStoredTabOnlyWhenOpenedAtGeneral) {
    const auto& c = GetParam();
    test::TempStore temp;
    auto defaults = temp.defaults();
    if (c.stored) defaults->set(PreferencesViewModel::lastSelectedTabKey, *c.stored);

    PreferencesViewModel vm(c.initialTab, false, defaults);
    EXPECT_EQ(vm.selectedTab.get(), c.expected);
    EXPECT_EQ(defaults->contains(PreferencesViewModel::lastSelectedTabKey), c.stored.has_value())
        << "opening never writes";
}

// Rows read {stored, opened at, expected}. {2, 0, 2} restores tab 2, while {3, 1, 1} ignores the
// store because the window opened at 1. {4, 0, 0}, {7, 0, 0} and {-1, 0, 0} reject values that are
// not tabs, and {2, -5, -5} keeps even a negative opening tab.
INSTANTIATE_TEST_SUITE_P(Table, InitialTab,
                         ::testing::Values(TabCase{2, 0, 2}, TabCase{3, 1, 1}, TabCase{std::nullopt, 0, 0},
                                           TabCase{4, 0, 0}, TabCase{7, 0, 0}, TabCase{-1, 0, 0},
                                           TabCase{0, 0, 0}, TabCase{std::nullopt, 9, 9}, TabCase{2, -5, -5}));

TEST(PreferencesViewModelTest, StoredTextThatIsNotATabReadsAsGeneral) {
    test::TempStore temp;
    auto defaults = temp.defaults();
    defaults->set(PreferencesViewModel::lastSelectedTabKey, "sound");
    EXPECT_EQ(PreferencesViewModel(0, false, defaults).selectedTab.get(), 0);
}

TEST(PreferencesViewModelTest, OnlySelectTabIsRemembered) {
    test::TempStore temp;
    auto defaults = temp.defaults();
    {
        PreferencesViewModel vm(0, false, defaults);
        vm.selectTab(PreferencesTab::sound);
        EXPECT_EQ(vm.selectedTab.get(), 2);
        EXPECT_EQ(defaults->integer(PreferencesViewModel::lastSelectedTabKey), 2);
        vm.selectedTab = 1;  // direct assignment: shown, not stored
        EXPECT_EQ(vm.selectedTab.get(), 1);
    }
    EXPECT_EQ(PreferencesViewModel(0, false, defaults).selectedTab.get(), 2);
}

// Each updateAddingPresetState call publishes, even when the value is unchanged. The sink emits
// the current 1 at once, and selectTab(languages) emits 1 again, so languages is tab 1.
TEST(PreferencesViewModelTest, EveryAssignmentIsPublished) {
    test::TempStore temp;
    PreferencesViewModel vm(1, true, temp.defaults());
    EXPECT_TRUE(vm.isAddingPreset.get());

    std::vector<bool> adding;
    std::vector<int> tabs;
    auto a = vm.isAddingPreset.onChange([&](bool v) { adding.push_back(v); });
    auto b = vm.selectedTab.sink([&](int v) { tabs.push_back(v); });  // current value first
    vm.updateAddingPresetState(true);
    vm.updateAddingPresetState(true);
    vm.selectTab(PreferencesTab::languages);
    EXPECT_EQ(adding, (std::vector<bool>{true, true}));
    EXPECT_EQ(tabs, (std::vector<int>{1, 1}));
}

}  // namespace
}  // namespace zd
