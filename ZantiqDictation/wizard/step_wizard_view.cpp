/*
 * Runs a wizard as a frame that shows one step's content at a time inside a scroll area, with a
 * segmented progress bar and a Back / Next button row under it. The constructor only builds the
 * frame and picks the starting index from the view model's step key; the first show subscribes to
 * that key and creates the first step's content. Each move goes through setCurrentStepIndex, which
 * swaps the content via removeContent and installCurrentStep and then calls refreshChrome to
 * update buttons and bar. Steps reach the frame only through the WizardControls they are handed,
 * which hold a QPointer to the frame.
 */
#include "wizard/step_wizard_view.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "runtime/task_queue.h"
#include "ui/theme.h"
#include "viewmodels/setup_wizard_view_model.h"

namespace zd {

// Equal segments with 8-point gaps; the segments before the shown step are filled.
class WizardProgressBar : public QWidget {
public:
    explicit WizardProgressBar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(Theme::px(4));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // currentStep is one-based: the number of segments filled is currentStep - 1, so set(5, 3)
    // fills the first two of five.
    void set(int totalSteps, int currentStep) {
        totalSteps_ = totalSteps;
        currentStep_ = currentStep;
        update();
    }
    int totalSteps() const { return totalSteps_; }
    int currentStep() const { return currentStep_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (totalSteps_ <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double gap = Theme::px(8);
        // Each segment takes an equal share of the width left after the gaps, e.g. 500 wide with
        // gap 8 and five steps gives (500 - 32) / 5 = 93.6 per segment.
        const double segment = (width() - gap * (totalSteps_ - 1)) / totalSteps_;
        const QColor gray = Theme::color(Theme::Role::gray, palette(), 0.3);
        for (int i = 0; i < totalSteps_; ++i) {
            p.setBrush(i < currentStep_ - 1 ? Theme::color(Theme::Role::accent) : gray);
            p.drawRoundedRect(QRectF(i * (segment + gap), 0, segment, height()), 2, 2);
        }
    }

private:
    int totalSteps_ = 0;
    int currentStep_ = 1;
};

namespace {
// Returns the index of the first step whose key matches, or -1 when none does, so duplicate keys
// resolve to the earliest step.
int indexOfKey(const std::vector<WizardStep>& steps, const std::string& key) {
    auto it = std::find_if(steps.begin(), steps.end(), [&](const WizardStep& s) { return s.key == key; });
    return it == steps.end() ? -1 : static_cast<int>(it - steps.begin());
}
}  // namespace

StepWizardView::StepWizardView(std::vector<WizardStep> steps, std::shared_ptr<SetupWizardViewModel> viewModel,
                               std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent),
      id_(UUID::uuidString()),
      steps_(std::move(steps)),
      onComplete_(std::move(onComplete)),
      viewModel_(std::move(viewModel)) {
    // An empty list would leave no step to stand on; the setup wizard always passes seven.
    if (steps_.empty()) steps_.push_back(WizardStep{.view = [] { return new WizardStepContent; }});
    // A key that names no step (including an empty one) falls back to the first step; the content
    // itself is not created until the first show.
    currentStepIndex_ = std::max(0, indexOfKey(steps_, viewModel_->currentStepKey.get()));

    setAutoFillBackground(true);
    Theme::setBackground(this, Theme::Role::primaryLightBackground);

    auto* root = new QVBoxLayout(this);
    root->setSpacing(Theme::px(20));
    root->setContentsMargins(0, Theme::px(12), 0, Theme::px(12));
    // The step scrolls where the window is smaller than it (a large font on a small screen); the
    // progress bar and the buttons stay in view under it.
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setObjectName("wizardStepScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* host = new QWidget(scroll);
    host->setAutoFillBackground(false);
    contentHost_ = new QVBoxLayout(host);
    contentHost_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(host);
    root->addWidget(scroll, 1);
    progressBar_ = new WizardProgressBar(this);
    progressBar_->setObjectName("wizardProgressBar");
    root->addWidget(progressBar_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(Theme::px(16), 0, Theme::px(16), 0);
    backButton_ = new QPushButton(tr("Back"), this);
    backButton_->setObjectName("wizardBackButton");
    backButton_->setFlat(true);
    Theme::styleLink(backButton_, Theme::Role::accentSecondary);
    nextButton_ = new QPushButton(this);
    nextButton_->setObjectName("wizardNextButton");
    nextButton_->setDefault(true);
    Theme::styleProminent(nextButton_, Theme::Role::accent);
    buttons->addWidget(backButton_);
    buttons->addStretch(1);
    buttons->addWidget(nextButton_);
    root->addLayout(buttons);

    connect(backButton_, &QPushButton::clicked, this, [this] { goToPreviousStep(); });
    connect(nextButton_, &QPushButton::clicked, this, [this] { handleNextButton(); });
    // Called last because it reads every button and the bar created above.
    refreshChrome();
}

StepWizardView::~StepWizardView() {
    // Cleared first so no view model change can reach this object while it is being destroyed.
    cancellables_.clear();
    if (content_ && contentShown_) content_->disappear();
}

void StepWizardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Subscribing and installing wait for the first show; a later show only restarts a step that
    // an earlier hide stopped.
    if (!started_) {
        started_ = true;
        setupViewModelSubscription();
        installCurrentStep();
    } else if (content_ && !contentShown_) {
        contentShown_ = true;
        content_->appear();
    }
}

void StepWizardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window closed or was hidden: the step stops its work until it is shown again.
    if (content_ && contentShown_ && !event->spontaneous()) {
        contentShown_ = false;
        content_->disappear();
    }
}

void StepWizardView::setupViewModelSubscription() {
    QPointer<StepWizardView> self(this);
    // Only a step assignment moves the wizard (an equal key too: the application asked for that
    // step again); a new message leaves the user on the step they are at.
    cancellables_.push_back(viewModel_->currentStepKey.onChange([self](const std::string&) {
        // Announced before the value is stored: read it on a later turn of the main queue.
        TaskQueue::mainLoop()->post([self] {
            // The QPointer drops the posted call when the wizard was destroyed before the main
            // queue reached it.
            if (self) self->syncCurrentStepWithViewModel();
        });
    }));
}

void StepWizardView::syncCurrentStepWithViewModel() {
    const int index = indexOfKey(steps_, viewModel_->currentStepKey.get());
    // A key that names no step is ignored, leaving the current step in place.
    if (index >= 0) setCurrentStepIndex(index);
}

void StepWizardView::enableNext(std::function<void()> action) {
    isNextEnabled_ = true;
    nextAction_ = std::move(action);
    refreshChrome();
}

void StepWizardView::disableNext() {
    isNextEnabled_ = false;
    nextAction_ = nullptr;
    refreshChrome();
}

void StepWizardView::goToNextStep() {
    if (currentStepIndex_ < static_cast<int>(steps_.size()) - 1) setCurrentStepIndex(currentStepIndex_ + 1);
}

void StepWizardView::goToPreviousStep() {
    if (currentStepIndex_ > 0) setCurrentStepIndex(currentStepIndex_ - 1);
}

void StepWizardView::handleNextButton() {
    // On the last step Next runs onComplete and then closes the enclosing top-level window; it
    // never advances past the end.
    if (currentStepIndex_ == static_cast<int>(steps_.size()) - 1) {
        if (onComplete_) onComplete_();
        QWidget* host = window();
        if (host != this && isHostingWindow(host)) host->close();
        return;
    }
    if (nextAction_) {
        // Copied: the action may replace itself (enableNext) while it runs.
        auto action = nextAction_;
        action();
        return;
    }
    goToNextStep();
}

bool StepWizardView::isHostingWindow(const QWidget* window) const {
    // Excludes the case where the wizard is itself the top-level window, so Finish never closes
    // the wizard directly.
    return window && window->isWindow() && window != this && this->window() == window;
}

void StepWizardView::setCurrentStepIndex(int index) {
    // Before the first show content_ is null, so even an equal index passes through and only the
    // chrome is refreshed.
    if (index == currentStepIndex_ && content_) return;  // the shown step stays as it is
    currentStepIndex_ = index;
    // Before the first show only the index changes; showEvent later installs whichever step it
    // points at.
    if (started_) installCurrentStep();
    refreshChrome();
}

void StepWizardView::removeContent() {
    if (!content_) return;
    // content_ is cleared before disappear runs, so the wizard already holds no content while the
    // old step stops its work.
    WizardStepContent* old = std::exchange(content_, nullptr);
    if (contentShown_) old->disappear();
    contentShown_ = false;
    old->hide();
    contentHost_->removeWidget(old);
    // The step may be inside one of its own handlers (its Next action moved the wizard on).
    old->deleteLater();
}

void StepWizardView::installCurrentStep() {
    removeContent();
    const WizardStep& step = currentStep();
    // A new widget is made on every visit, so returning to a step starts it from the values
    // captured when the list was built.
    content_ = step.view();
    QPointer<StepWizardView> self(this);
    WizardControls controls;
    // Each control checks the QPointer, so a step whose deletion is deferred, or that calls in
    // later, does nothing once the wizard is gone.
    controls.enableNext = [self](std::function<void()> action) {
        if (self) self->enableNext(std::move(action));
    };
    controls.disableNext = [self] {
        if (self) self->disableNext();
    };
    controls.goToNextStep = [self] {
        if (self) self->goToNextStep();
    };
    content_->setWizardControls(std::move(controls));
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    contentHost_->addWidget(content_);
    // A step opens at its top, with its heading, whatever the one before was scrolled to.
    scroll_->verticalScrollBar()->setValue(0);
    content_->show();
    // Refreshed before appear, so calls to enableNext or disableNext that the step makes while
    // appearing have the last word on the Next button.
    refreshChrome();
    contentShown_ = true;
    content_->appear();
}

// Steps marked isValid, such as the welcome and final steps, have Next enabled even when they
// never call enableNext.
bool StepWizardView::isNextButtonEnabled() const { return isNextEnabled_ || currentStep().isValid; }

QString StepWizardView::nextButtonTitle() const {
    return currentStepIndex_ == static_cast<int>(steps_.size()) - 1 ? tr("Finish") : tr("Next");
}

bool StepWizardView::isBackButtonShown() const { return currentStepIndex_ > 0; }

std::optional<std::pair<int, int>> StepWizardView::progress() const {
    // Welcome and final steps hide the bar. For the setup wizard's seven steps, five are normal;
    // on the microphone step (index 3) upToShown is 3, giving {2, 5}, so two segments are filled.
    if (currentStep().type != WizardStep::StepType::normal) return std::nullopt;
    int total = 0;
    int upToShown = 0;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].type != WizardStep::StepType::normal) continue;
        ++total;
        if (static_cast<int>(i) <= currentStepIndex_) ++upToShown;
    }
    // std::max keeps the filled count at zero or more.
    const int currentStep = std::max(upToShown - 1, 0) + 1;
    return std::pair{currentStep - 1, total};
}

void StepWizardView::refreshChrome() {
    backButton_->setVisible(isBackButtonShown());
    nextButton_->setText(nextButtonTitle());
    nextButton_->setEnabled(isNextButtonEnabled());
    if (auto p = progress()) {
        // The bar takes the filled count plus one because its currentStep is one-based.
        progressBar_->set(p->second, p->first + 1);
        progressBar_->setVisible(true);
    } else {
        progressBar_->setVisible(false);
    }
}

}  // namespace zd
