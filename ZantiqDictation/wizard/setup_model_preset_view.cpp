#include "wizard/setup_model_preset_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <cmath>

#include "engine/model_preset_service.h"
#include "engine/model_preset_service_protocol.h"
#include "foundation/model_preset.h"
#include "runtime/dispatch_queue.h"
#include "shell/named_colors.h"
#include "shell/startup_route.h"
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

    // The download's progress, or, when the language list could not be had, the button that asks
    // for it again: never both, so they share one row of the form.
    statusRow_ = new QWidget(form);
    auto* statusColumn = new QVBoxLayout(statusRow_);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    retry_ = new QPushButton(tr("Try Again"), statusRow_);
    retry_->setObjectName("retryLanguages");
    statusColumn->addWidget(retry_, 0, Qt::AlignHCenter);

    progressBox_ = new QWidget(statusRow_);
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
    statusColumn->addWidget(progressBox_);
    rows->addWidget(statusRow_);
    formColumn->addWidget(form, 0, Qt::AlignHCenter);
    formColumn->addStretch(1);
    stack_->addWidget(formPage_);
    root->addLayout(stack_);

    connect(picker_, &QComboBox::activated, this, [this](int row) { choose(row); });
    connect(retry_, &QPushButton::clicked, this, [this] { retryLanguages(); });

    // The flow's state is shown after its announcements (a burst of them gives one refresh on a
    // later turn of the main queue). Showing it reads nothing else and touches only what changed.
    observer_ = ModelObserver(*viewModel_, [this] { render(); });
    QPointer<SetupModelPresetView> self(this);
    subscriptions_.push_back(viewModel_->errorMessage.onChange([self](const std::optional<std::string>& message) {
        if (!message || message->empty()) return;  // an empty value leaves the shown one
        std::string shown = AddModelPresetView::displayMessage(*message);
        DispatchQueue::main()->async([self, shown] {
            if (!self) return;
            self->errorMessage_ = shown;
            self->render();
        });
    }));
    // Every assignment is announced, the same language picked again included; only a different
    // language is a change of the choice.
    subscriptions_.push_back(viewModel_->selectedLanguage.onChange([self](const std::string& id) {
        DispatchQueue::main()->async([self, id] {
            if (!self || id == self->shownLanguage_) return;
            self->shownLanguage_ = id;
            self->handleLanguageChange(id);
        });
    }));
    updateConfigured();
    render();
}

SetupModelPresetView::~SetupModelPresetView() {
    *alive_ = false;
    subscriptions_.clear();
    stopObservingStore();
}

void SetupModelPresetView::appear() {
    onScreen_ = true;
    shownConfigured_.reset();
    // A language set up or removed elsewhere (the preferences) while the step is shown.
    stopObservingStore();
    QPointer<SetupModelPresetView> self(this);
    auto follow = [self](const Notification&) {
        if (self && self->onScreen_) self->updateConfigured();
    };
    auto& center = NotificationCenter::defaultCenter();
    presetsObserver_ = center.addObserver(ModelPresetService::modelPresetsDidChange, DispatchQueue::main(), follow);
    selectionObserver_ = center.addObserver(ModelPresetService::selectedPresetDidChange, DispatchQueue::main(), follow);
    handleAppear();
    updateConfigured();
    render();
}

void SetupModelPresetView::disappear() {
    onScreen_ = false;
    isActive_ = false;
    stopObservingStore();
    viewModel_->onDisappear();
}

void SetupModelPresetView::stopObservingStore() {
    auto& center = NotificationCenter::defaultCenter();
    if (presetsObserver_) center.removeObserver(presetsObserver_);
    if (selectionObserver_) center.removeObserver(selectionObserver_);
    presetsObserver_.reset();
    selectionObserver_.reset();
}

bool SetupModelPresetView::isConfigured() const {
    auto preset = services_.modelPresetService->getSelectedModelPreset();
    return preset && modelFileExists(*preset);
}

void SetupModelPresetView::handleAppear() {
    isActive_ = true;
    if (isConfigured()) return;
    if (auto preset = services_.modelPresetService->getSelectedModelPreset(); preset && !modelFileExists(*preset))
        errorMessage_ = StartupRoute::modelMissingMessage;
    fetchLanguages();
    wizardControls().disableNext();
    if (auto message = services_.environment("SETUP_ERROR_MESSAGE")) errorMessage_ = *message;
}

void SetupModelPresetView::fetchLanguages() {
    languagesRequested_ = true;
    viewModel_->fetchLanguages();
}

bool SetupModelPresetView::languagesFailed() const {
    return languagesRequested_ && !viewModel_->isLoadingLanguages.get() && viewModel_->availableLanguages.get().empty();
}

void SetupModelPresetView::retryLanguages() {
    errorMessage_.clear();
    fetchLanguages();
    render();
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
        // The store selects only a first language by itself: the one just added is the one the
        // user chose to dictate in, and an earlier selection may be a language without its model.
        const std::string languageId = viewModel_->selectedLanguage.get();
        for (const ModelPreset& preset : services_.modelPresetService->getModelPresets()) {
            if (preset.language().id() != languageId) continue;
            services_.modelPresetService->setSelectedModelPreset(preset);
            break;
        }
        if (isConfigured()) {
            wizardControls().goToNextStep();
            return;
        }
        // Stored, yet the selected language still has no model: stay, and let Next try again.
        errorMessage_ = StartupRoute::modelMissingMessage;
        render();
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

void SetupModelPresetView::updateConfigured() {
    configured_ = isConfigured();
    stack_->setCurrentWidget(configured_ ? configuredPage_ : formPage_);
    if (!onScreen_ || shownConfigured_ == configured_) return;
    const bool cameOnScreen = !shownConfigured_;
    shownConfigured_ = configured_;
    if (configured_) {
        handleAlreadyConfigured();
    } else if (!cameOnScreen) {
        // The language went away while the step was shown: the form takes over.
        wizardControls().disableNext();
        if (!languagesRequested_) fetchLanguages();
        render();
    }
}

void SetupModelPresetView::render() {
    const auto& vm = *viewModel_;
    std::vector<std::pair<std::string, std::string>> rows;
    if (vm.isLoadingLanguages.get()) {
        rows.emplace_back("", "Loading languages...");
    } else {
        rows.emplace_back("", "Select a language");
        for (const Language& language : vm.availableLanguages.get()) rows.emplace_back(language.id(), language.name());
    }
    {
        // Rebuilt rows must not read as a choice of the user.
        QSignalBlocker block(picker_);
        if (rows != shownRows_) {
            picker_->clear();
            picker_->addItem(tr(rows.front().second.c_str()), QString());
            for (std::size_t i = 1; i < rows.size(); ++i)
                AddModelPresetView::addLanguageRow(picker_, Language(rows[i].first, rows[i].second));
            shownRows_ = std::move(rows);
        }
        const int row = picker_->findData(QString::fromStdString(vm.selectedLanguage.get()));
        if (picker_->currentIndex() != std::max(row, 0)) picker_->setCurrentIndex(std::max(row, 0));
    }
    picker_->setEnabled(!vm.isDownloading.get() && !vm.isStoring.get());

    const QString error = QString::fromStdString(errorMessage_);
    if (error_->text() != error) error_->setText(error);
    error_->setVisible(!errorMessage_.empty());
    const bool failed = languagesFailed();
    retry_->setVisible(failed);

    const bool downloading = vm.isDownloading.get();
    const bool retrying = vm.isRetrying.get();
    progressBox_->setVisible(downloading);
    statusRow_->setVisible(downloading || failed);
    float fraction = vm.downloadProgress.get();
    if (!std::isfinite(fraction)) fraction = 0;
    progress_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0f, 1.0f) * 1000)));
    const QString symbol = retrying ? "arrow.clockwise.circle.fill" : "arrow.down.circle.fill";
    if (progressIcon_->property("symbol").toString() != symbol) {
        progressIcon_->setProperty("symbol", symbol);
        progressIcon_->setPixmap(
            SymbolIcon::pixmap(symbol, retrying ? QColor(255, 149, 0) : NamedColors::accentColor(), 14));
    }
    const QString caption = retrying ? QString::fromStdString(vm.retryMessage.get()) : QString("Downloading AI Model...");
    if (progressText_->text() != caption) progressText_->setText(caption);
    const QString captionStyle = retrying ? "color: rgb(255, 149, 0);" : "";
    if (progressText_->styleSheet() != captionStyle) progressText_->setStyleSheet(captionStyle);
}

}  // namespace zd
