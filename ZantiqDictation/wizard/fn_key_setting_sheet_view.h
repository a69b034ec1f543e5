#pragma once

#include <QDialog>
#include <functional>

#include "wizard/setup_wizard_services.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zd {

// The sheet shown when the fn key was chosen while it still has a system action: explains the one
// setting to change, and on Confirm hands over only once that setting reads "Do Nothing" (0).
class FnKeySettingSheetView : public QDialog {
public:
    FnKeySettingSheetView(int usageValue, std::function<void()> onCancel, std::function<void()> onConfirm,
                          SetupWizardServices services, QWidget* parent = nullptr);

    // The name of a fn-key usage value; the globe key is drawn as its symbol.
    static QString settingDisplayText(int value);
    static QString errorText(int value);

    void openKeyboardSettings();
    void handleCancel();
    void handleConfirm();
    // Takes the height its wrapped texts need at its width, up to the screen's (a window's own
    // size stops at two thirds of the screen, which squeezes them with a large desktop font).
    void fitToContent();

    int usageValue() const { return usageValue_; }
    bool showError() const { return showError_; }
    QString errorMessage() const;
    QString instructionText() const;
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* confirmButton() const { return confirmButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The sections of the sheet, built in this order; each sets the members it makes.
    void addHeading(QVBoxLayout* root);
    // Returns its Open Keyboard Settings button.
    QPushButton* addInstructionCard(QVBoxLayout* root);
    void makeInstruction(QWidget* card);
    void addErrorLabel(QVBoxLayout* root);
    QHBoxLayout* makeButtonRow();

    int usageValue_;
    std::function<void()> onCancel_;
    std::function<void()> onConfirm_;
    SetupWizardServices services_;
    bool showError_ = false;
    QLabel* instruction_;
    QLabel* error_;
    QScrollArea* scroll_ = nullptr;
    QPushButton* cancelButton_;
    QPushButton* confirmButton_;
};

}  // namespace zd
