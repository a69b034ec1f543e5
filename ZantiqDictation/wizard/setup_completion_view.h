#pragma once

#include <QString>
#include <array>
#include <optional>

#include "wizard/setup_wizard_services.h"
#include "wizard/wizard_step_content.h"

class QLabel;
class QStackedLayout;
class QPushButton;
class QVBoxLayout;

namespace zd {

// The last step: setup is done; three mode buttons choose which how-to steps the card shows.
class SetupCompletionView : public WizardStepContent {
public:
    enum class DictationMode { dictation, smartMode, editMode };
    static constexpr std::array<DictationMode, 3> allCases{DictationMode::dictation, DictationMode::smartMode,
                                                           DictationMode::editMode};
    static QString rawValue(DictationMode mode);
    static std::optional<DictationMode> fromRawValue(const QString& raw);
    static QString cardHeader(DictationMode mode);

    SetupCompletionView(DictationMode selectedMode, SetupWizardServices services, QWidget* parent = nullptr);

    void select(DictationMode mode);
    DictationMode selectedMode() const { return selectedMode_; }
    QPushButton* modeButton(DictationMode mode) const { return buttons_[static_cast<std::size_t>(mode)]; }
    QString shownCardHeader() const;
    // The how-to steps view the card shows (the three are made once; the card is as tall as the
    // tallest).
    QWidget* stepsView() const { return stepsView_; }

private:
    void render();

    DictationMode selectedMode_;
    SetupWizardServices services_;
    std::array<QPushButton*, 3> buttons_{};
    QLabel* cardHeader_;
    QVBoxLayout* card_;
    QStackedLayout* steps_;
    QWidget* stepsView_ = nullptr;
};

}  // namespace zd
