#include "wizard/setup_wizard_view.h"

#include <QLabel>
#include <stdexcept>
#include <QSvgRenderer>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/theme.h"
#include "ui/wizard_step_header_view.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "wizard/oauth_view.h"
#include "wizard/setup_accessibility_permission_view.h"
#include "wizard/setup_completion_view.h"
#include "wizard/setup_hotkey_selection_view.h"
#include "wizard/setup_microphone_permission_view.h"
#include "wizard/setup_model_preset_view.h"

namespace zd {

namespace {
// The microphone image (already drawn in the accent colours), scaled to fit 100 x 100.
// The welcome picture, `side` wide and high on screen, drawn for the screen's pixel density (a
// picture of fixed pixels was cut off where the font made the label smaller than it).
QPixmap micIcon(int side, qreal devicePixelRatio) {
    QPixmap out(QSize(side, side) * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QSvgRenderer svg(QString(":/images/MicIcon.svg"));
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (svg.isValid()) {
        QSizeF size = svg.defaultSize();
        size.scale(side, side, Qt::KeepAspectRatio);
        svg.render(&p, QRectF((side - size.width()) / 2, (side - size.height()) / 2, size.width(), size.height()));
    }
    return out;
}

class WelcomeView : public WizardStepContent {
public:
    WelcomeView() {
        auto* column = new QVBoxLayout(this);
        column->setSpacing(Theme::px(20));
        column->addStretch(1);
        column->addWidget(new WizardStepHeaderView(
            "Welcome to Zantiq Dictation", QString("Let's get you set up with Zantiq Dictation in just a few steps."),
            Theme::font(TextStyle::largeTitle), Theme::font(TextStyle::title3), 20, 12, this));
        auto* icon = new QLabel(this);
        const int side = Theme::px(100);
        icon->setFixedSize(side, side);
        icon->setPixmap(micIcon(side, icon->devicePixelRatioF()));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
};
}  // namespace

WizardStep SetupWizardView::makeWelcomeStep() {
    return WizardStep{.view = [] { return new WelcomeView; },
                      .key = "welcome",
                      .isValid = true,
                      .type = WizardStep::StepType::welcome};
}

WizardStep SetupWizardView::makeMicrophoneStep(const SetupWizardServices& services) {
    const auto status = services.microphone->status();
    return WizardStep{.view = [status, services] { return new SetupMicrophonePermissionView(status, services); },
                      .key = "microphone"};
}

std::optional<std::string> SetupWizardView::messageForSteps(const SetupWizardViewModel& viewModel) {
    auto message = viewModel.errorMessage.get();
    if (message == SetupWizardViewModel::loggedOutMessage) return std::nullopt;
    return message;
}

std::vector<WizardStep> SetupWizardView::makeSteps(const std::shared_ptr<SetupWizardViewModel>& viewModel,
                                                   const SetupWizardServices& services) {
    // The steps that show the message take the one the view model holds when they come on screen,
    // so a message the application set after the window opened reaches them too.
    std::weak_ptr<SetupWizardViewModel> weak = viewModel;
    auto message = [weak]() -> std::optional<std::string> {
        auto model = weak.lock();
        return model ? messageForSteps(*model) : std::nullopt;
    };
    std::vector<WizardStep> steps;
    steps.push_back(makeWelcomeStep());
    steps.push_back(WizardStep{.view = [message, services] { return new OAuthView(message(), services); },
                               .key = "oauth"});
    steps.push_back(WizardStep{.view = [services] { return new SetupAccessibilityPermissionView(services); },
                               .key = "accessibility"});
    steps.push_back(makeMicrophoneStep(services));
    steps.push_back(WizardStep{.view = [services] { return new SetupHotkeySelectionView(services); }, .key = "hotkey"});
    steps.push_back(WizardStep{.view = [message, services] { return new SetupModelPresetView(message(), services); },
                               .key = "model"});
    steps.push_back(WizardStep{.view = [services] {
                                   return new SetupCompletionView(SetupCompletionView::DictationMode::dictation, services);
                               },
                               .key = "complete",
                               .isValid = true,
                               .type = WizardStep::StepType::final});
    return steps;
}

namespace {

// The steps call every service unchecked: a wizard without one is the root's mistake, told here
// rather than as a crash in some later step.
const SetupWizardServices& required(const SetupWizardServices& services) {
    if (!services.complete()) throw std::invalid_argument("the setup wizard was given an incomplete set of services");
    return services;
}

}  // namespace

SetupWizardView::SetupWizardView(std::shared_ptr<SetupWizardViewModel> viewModel, SetupWizardServices services,
                                 QWidget* parent)
    : StepWizardView(makeSteps(viewModel, required(services)), viewModel, nullptr, parent) {}

SetupWizardView* makeSetupWizardView(std::shared_ptr<SetupWizardViewModel> viewModel, SetupWizardServices services) {
    return new SetupWizardView(std::move(viewModel), std::move(services));
}

}  // namespace zd
