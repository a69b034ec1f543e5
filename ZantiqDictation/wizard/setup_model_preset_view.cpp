#include "wizard/setup_model_preset_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <cmath>

#include "engine/model_preset_service_protocol.h"
#include "foundation/model_preset.h"
#include "runtime/dispatch_queue.h"
#include "shell/named_colors.h"
#include "ui/success_state_view.h"
#include "ui/symbol_icon.h"
#include "ui/text_style.h"
#include "ui/wizard_step_header_view.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "windows/add_model_preset_view.h"

namespace zd {

namespace {
constexpr int kFormWidth = 400;
constexpr int kLabelWidth = 110;
constexpr int kErrorMessageHeight = 10;
constexpr int kProgressHeight = 40;
}  // namespace

SetupModelPresetView::SetupModelPresetView(const std::optional<std::string>& errorMessage,
                                           SetupWizardServices services, QWidget* parent)
    : WizardStepContent(parent), errorMessage_(errorMessage.value_or("")), services_(std::move(services)) {
    viewModel_ = services_.makeAddModelPresetViewModel();

    auto* outer = new QVBoxLayout(this);
    auto* box = new QWidget(this);
    box->setFixedWidth(600);
    box->setMinimumHeight(300);  // grows for content that needs more height instead of squeezing it
    outer->addWidget(box, 0, Qt::AlignCenter);
    auto* root = new QVBoxLayout(box);
    root->addStretch(1);
    stack_ = new QStackedLayout;
    configuredPage_ = new SuccessStateView("Language Already Configured",
                                           "Your primary dictation language is already set up. You can configure "
                                           "additional languages in Settings later.",
                                           "checkmark.circle.fill", NamedColors::accentColor(), 60, box);
    stack_->addWidget(configuredPage_);

    formPage_ = new QWidget(box);
    formPage_->setFixedHeight(300);
    auto* formColumn = new QVBoxLayout(formPage_);
    formColumn->setSpacing(32);
    formColumn->addWidget(new WizardStepHeaderView(
        "Choose Your Language",
        QString("Select your primary dictation language and we'll download the appropriate model"),
        TextStyle::font(TextStyle::largeTitle), TextStyle::font(TextStyle::title3), 20, 24, formPage_));
    auto* form = new QWidget(formPage_);
    form->setFixedWidth(kFormWidth);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(32, 0, 32, 0);
    rows->setSpacing(24);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->addStretch(1);
    auto* label = new QLabel(tr("Select Language"), form);
    label->setFont(TextStyle::font(TextStyle::headline));
    label->setMinimumWidth(kLabelWidth);
    QPalette secondary = label->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    label->setPalette(secondary);
    pickerRow->addWidget(label);
    picker_ = new QComboBox(form);
    picker_->setObjectName("languagePicker");
    picker_->setFixedWidth(200);
    pickerRow->addWidget(picker_);
    pickerRow->addStretch(1);
    rows->addLayout(pickerRow);

    error_ = new QLabel(form);
    error_->setObjectName("languageError");
    error_->setTextFormat(Qt::PlainText);
    error_->setFont(TextStyle::font(TextStyle::callout));
    error_->setStyleSheet("color: red;");
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setContentsMargins(20, 0, 20, 0);
    error_->setMinimumHeight(kErrorMessageHeight);
    rows->addWidget(error_);

    progressBox_ = new QWidget(form);
    progressBox_->setObjectName("downloadProgress");
    progressBox_->setMinimumHeight(kProgressHeight);
    auto* progressColumn = new QVBoxLayout(progressBox_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(8);
    progress_ = new QProgressBar(progressBox_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progressColumn->addWidget(progress_);
    auto* caption = new QHBoxLayout;
    progressIcon_ = new QLabel(progressBox_);
    progressText_ = new QLabel(progressBox_);
    progressText_->setTextFormat(Qt::PlainText);
    progressText_->setFont(TextStyle::font(TextStyle::caption));
    caption->addWidget(progressIcon_);
    caption->addWidget(progressText_, 1);
    progressColumn->addLayout(caption);
    rows->addWidget(progressBox_);
    formColumn->addWidget(form, 0, Qt::AlignHCenter);
    formColumn->addStretch(1);
    stack_->addWidget(formPage_);
    root->addLayout(stack_);

    connect(picker_, &QComboBox::activated, this, [this](int row) { choose(row); });

    // Every change of the flow redraws; the view model announces before it stores, so read on a
    // later turn of the main queue.
    QPointer<SetupModelPresetView> self(this);
    subscriptions_.push_back(viewModel_->objectWillChange.sink([self](const Unit&) {
        DispatchQueue::main()->async([self] {
            if (self) self->render();
        });
    }));
    subscriptions_.push_back(viewModel_->errorMessage.onChange([self](const std::optional<std::string>& message) {
        if (!message || message->empty()) return;  // an empty value leaves the shown one
        std::string shown = AddModelPresetView::displayMessage(*message);
        DispatchQueue::main()->async([self, shown] {
            if (!self) return;
            self->errorMessage_ = shown;
            self->render();
        });
    }));
    subscriptions_.push_back(viewModel_->selectedLanguage.onChange([self](const std::string& id) {
        DispatchQueue::main()->async([self, id] {
            if (self) self->handleLanguageChange(id);
        });
    }));
    render();
}

SetupModelPresetView::~SetupModelPresetView() {
    *alive_ = false;
    subscriptions_.clear();
}

void SetupModelPresetView::appear() {
    onScreen_ = true;
    shownConfigured_.reset();
    handleAppear();
    render();
}

void SetupModelPresetView::disappear() {
    onScreen_ = false;
    isActive_ = false;
    viewModel_->onDisappear();
}

bool SetupModelPresetView::isConfigured() const {
    auto preset = services_.modelPresetService->getSelectedModelPreset();
    return preset && modelFileExists(*preset);
}

void SetupModelPresetView::handleAppear() {
    isActive_ = true;
    if (isConfigured()) return;
    if (auto preset = services_.modelPresetService->getSelectedModelPreset(); preset && !modelFileExists(*preset))
        errorMessage_ = modelMissingMessage;
    viewModel_->fetchLanguages();
    wizardControls().disableNext();
    if (auto message = services_.environment("SETUP_ERROR_MESSAGE")) errorMessage_ = *message;
}

void SetupModelPresetView::handleAlreadyConfigured() {
    const auto controls = wizardControls();
    controls.enableNext([controls] { controls.goToNextStep(); });
}

void SetupModelPresetView::handleLanguageChange(const std::string& languageId) {
    errorMessage_.clear();
    if (languageId.empty() || viewModel_->isDownloading.get()) {
        wizardControls().disableNext();
    } else {
        QPointer<SetupModelPresetView> self(this);
        // The wizard keeps the action after this step has left the screen.
        wizardControls().enableNext([self] {
            if (self) self->continueWithSelection();
        });
    }
    render();
}

void SetupModelPresetView::continueWithSelection() {
    errorMessage_.clear();
    wizardControls().disableNext();
    QPointer<SetupModelPresetView> self(this);
    viewModel_->processModelSelection([self](bool success) {
        if (self) self->handleSelectionResult(success);
    });
    render();
}

void SetupModelPresetView::handleSelectionResult(bool success) {
    if (!isActive_) return;
    if (success) {
        wizardControls().goToNextStep();
        return;
    }
    QPointer<SetupModelPresetView> self(this);
    wizardControls().enableNext([self] {
        if (self) self->continueWithSelection();
    });
}

bool SetupModelPresetView::modelFileExists(const ModelPreset& preset) const { return services_.modelFileExists(preset); }

bool SetupModelPresetView::isShowingAlreadyConfigured() const { return stack_->currentWidget() == configuredPage_; }

bool SetupModelPresetView::isProgressShown() const { return !progressBox_->isHidden(); }

QString SetupModelPresetView::progressCaption() const { return progressText_->text(); }

void SetupModelPresetView::choose(int row) {
    const std::string id = picker_->itemData(row).toString().toStdString();
    viewModel_->selectedLanguage = id;
}

void SetupModelPresetView::render() {
    const bool configured = isConfigured();
    stack_->setCurrentWidget(configured ? configuredPage_ : formPage_);

    {
        // Rebuilt rows must not read as a choice of the user.
        QSignalBlocker block(picker_);
        picker_->clear();
        if (viewModel_->isLoadingLanguages.get()) {
            picker_->addItem(tr("Loading languages..."), QString());
        } else {
            picker_->addItem(tr("Select a language"), QString());
            for (const Language& language : viewModel_->availableLanguages.get())
                AddModelPresetView::addLanguageRow(picker_, language);
        }
        const int row = picker_->findData(QString::fromStdString(viewModel_->selectedLanguage.get()));
        picker_->setCurrentIndex(row < 0 ? 0 : row);
    }
    picker_->setEnabled(!viewModel_->isDownloading.get() && !viewModel_->isStoring.get());

    error_->setText(QString::fromStdString(errorMessage_));
    error_->setVisible(!errorMessage_.empty());

    const bool downloading = viewModel_->isDownloading.get();
    const bool retrying = viewModel_->isRetrying.get();
    progressBox_->setVisible(downloading);
    progress_->setValue(static_cast<int>(std::lround(std::clamp(viewModel_->downloadProgress.get(), 0.0f, 1.0f) * 1000)));
    progressIcon_->setPixmap(SymbolIcon::pixmap(retrying ? "arrow.clockwise.circle.fill" : "arrow.down.circle.fill",
                                                retrying ? QColor(255, 149, 0) : NamedColors::accentColor(), 14));
    if (retrying) {
        progressText_->setText(QString::fromStdString(viewModel_->retryMessage.get()));
        progressText_->setStyleSheet("color: rgb(255, 149, 0);");
    } else {
        progressText_->setText("Downloading AI Model...");
        progressText_->setStyleSheet("");
    }

    if (!onScreen_ || shownConfigured_ == configured) return;
    shownConfigured_ = configured;
    if (configured) handleAlreadyConfigured();
}

}  // namespace zd
