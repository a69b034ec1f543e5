#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancellable.h"
#include "wizard/wizard_step.h"

class QPushButton;
class QVBoxLayout;

class QScrollArea;

namespace zd {

class SetupWizardViewModel;
class WizardProgressBar;

// The step-by-step frame: one step's content at a time, a segmented progress bar on ordinary
// steps, and Back / Next ("Finish" on the last step). Every assignment of the view model's step key
// moves it to that step; a change of the message alone does not move it. Never writes to the view
// model. Main thread only.
class StepWizardView : public QWidget {
public:
    StepWizardView(std::vector<WizardStep> steps, std::shared_ptr<SetupWizardViewModel> viewModel,
                   std::function<void()> onComplete = nullptr, QWidget* parent = nullptr);
    ~StepWizardView() override;

    const std::string& id() const { return id_; }
    const std::vector<WizardStep>& steps() const { return steps_; }
    int currentStepIndex() const { return currentStepIndex_; }
    const WizardStep& currentStep() const { return steps_[static_cast<std::size_t>(currentStepIndex_)]; }
    // The shown step's content; none before the wizard first came on screen.
    WizardStepContent* currentContent() const { return content_; }

    void enableNext(std::function<void()> action);
    void disableNext();
    void goToNextStep();
    void goToPreviousStep();
    void handleNextButton();

    // What the button row and the bar show.
    bool isNextEnabled() const { return isNextEnabled_; }
    bool isNextButtonEnabled() const;
    QString nextButtonTitle() const;
    bool isBackButtonShown() const;
    // Filled and total segments, or none where the bar is hidden.
    std::optional<std::pair<int, int>> progress() const;
    QPushButton* nextButton() const { return nextButton_; }
    QPushButton* backButton() const { return backButton_; }

    // Whether `window` is the top-level window that holds this very wizard.
    bool isHostingWindow(const QWidget* window) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupViewModelSubscription();
    void syncCurrentStepWithViewModel();
    void setCurrentStepIndex(int index);
    void installCurrentStep();
    void removeContent();
    void refreshChrome();

    std::string id_;
    int currentStepIndex_ = 0;
    std::function<void()> nextAction_;
    bool isNextEnabled_ = false;
    std::vector<WizardStep> steps_;
    std::function<void()> onComplete_;
    std::shared_ptr<SetupWizardViewModel> viewModel_;
    std::vector<Cancellable> cancellables_;

    bool started_ = false;
    bool contentShown_ = false;
    WizardStepContent* content_ = nullptr;
    QVBoxLayout* contentHost_;
    QScrollArea* scroll_ = nullptr;
    WizardProgressBar* progressBar_;
    QPushButton* backButton_;
    QPushButton* nextButton_;
};

}  // namespace zd
