#pragma once

#include <QPointer>
#include <optional>

#include "foundation/hotkey_preset.h"
#include "platform/key_map.h"
#include "runtime/event_bus.h"
#include "wizard/setup_wizard_services.h"
#include "wizard/wizard_step_content.h"

class QPushButton;
class QLabel;

namespace zd {

class FnKeySettingSheetView;
class SessionHotkeyNote;

// The hotkey step: the fn key alone (recommended; the right Ctrl key tapped on its own on a PC
// keyboard) or Option-Space (Alt + Space). A click stores the choice at
// once; Next with the fn key first checks that the key has no system action of its own.
class SetupHotkeySelectionView : public WizardStepContent {
public:
    explicit SetupHotkeySelectionView(SetupWizardServices services, QWidget* parent = nullptr);
    ~SetupHotkeySelectionView() override;

    static HotkeyPreset fnKeyPreset() { return HotkeyPreset(KeyMap::keyCodeFn, 0); }
    static HotkeyPreset optionSpacePreset() { return HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag); }

    void appear() override;
    void disappear() override;

    void restoreSavedPreset();
    void selectPreset(const HotkeyPreset& preset);
    void handleNext(const HotkeyPreset& preset);

    const std::optional<HotkeyPreset>& selectedPreset() const { return selectedPreset_; }
    int fnUsageValue() const { return fnUsageValue_; }
    // The fn key setting sheet while it is presented.
    FnKeySettingSheetView* fnKeySettingSheet() const;
    QPushButton* fnCard() const { return fnCard_; }
    QPushButton* optionSpaceCard() const { return optionSpaceCard_; }
    // Under a card whose combination the desktop keeps for itself: that it does and how to free it.
    QLabel* fnNote() const { return fnNote_; }
    QLabel* optionSpaceNote() const { return optionSpaceNote_; }
    // In a Wayland session: what to bind in the desktop's own shortcuts.
    SessionHotkeyNote* sessionNote() const { return sessionNote_; }
    static QString takenByDesktopText(const HotkeyPreset& preset);
    // The Right Ctrl card's description for the session: recommended only where the key works in
    // every program.
    static QString fnCardDescription(const DesktopSession& session);
    // Asks again whether the desktop keeps either card's combination.
    void updateAvailability();

private:
    std::function<void()> nextAction(const HotkeyPreset& preset);
    void presentSheet();
    void render();

    SetupWizardServices services_;
    std::optional<HotkeyPreset> selectedPreset_;
    int fnUsageValue_;
    QPointer<FnKeySettingSheetView> sheet_;
    QPushButton* fnCard_;
    QPushButton* optionSpaceCard_;
    QLabel* fnMark_;
    QLabel* optionSpaceMark_;
    QLabel* fnNote_;
    QLabel* optionSpaceNote_;
    SessionHotkeyNote* sessionNote_;
    EventBus::Token grabObserver_;
};

}  // namespace zd
