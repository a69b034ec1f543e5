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
#include "runtime/task_queue.h"
#include "ui/fitting_stacked_layout.h"
#include "ui/success_state_view.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"
#include "ui/wizard_step_header_view.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "windows/add_model_preset_view.h"
#include "wizard/setup_texts.h"

namespace zd {

namespace {
constexpr int kFormWidth = 400;
constexpr int kFormMargin = 32;
constexpr int kLabelWidth = 110;
constexpr int kErrorMessageHeight = 10;
constexpr int kProgressHeight = 40;
}  // namespace

SetupModelPresetView::SetupModelPresetView(const std::optional<std::string>& errorMessage,
                                           SetupWizardServices services, QWidget* parent)
    : WizardStepContent(parent), errorMessage_(errorMessage.value_or("")), services_(std::move(services)) {
    viewModel_ = services_.makeAddModelPresetViewModel();

    auto* box = addStepBox(this, 300);
    auto* root = new QVBoxLayout(box);
    root->addStretch(1);
    stack_ = new FittingStackedLayout;
    configuredPage_ = new SuccessStateView("Language Already Configured",
                                           "Your primary dictation language is already set up. You can configure "
                                           "additional languages in Settings later.",
                                           "checkmark.circle.fill", Theme::color(Theme::Role::accent), 60, box);
    stack_->addWidget(configuredPage_);
    formPage_ = createFormPage(box);
    stack_->addWidget(formPage_);
    root->addLayout(stack_);

    connect(picker_, &QComboBox::activated, this, [this](int row) { choose(row); });
    connect(retry_, &QPushButton::clicked, this, [this] { retryLanguages(); });
    observeViewModel();
    updateConfigured();
    render();
}

QWidget* SetupModelPresetView::createFormPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setMinimumHeight(Theme::px(300));
    auto* formColumn = new QVBoxLayout(page);
    formColumn->setSpacing(Theme::px(32));
    formColumn->addWidget(new WizardStepHeaderView(
        "Choose Your Language",
        QString("Select your primary dictation language and we'll download the appropriate model"),
        Theme::font(TextStyle::largeTitle), Theme::font(TextStyle::title3), 20, 24, page));
    auto* form = new QWidget(page);
    // The rows are 400 less a margin of 32 on each side wide, centred, and narrower where the
    // window is (a small screen with a large font), down to what the rows need: the margins are
    // room around the form, not part of it, so they go first.
    form->setMaximumWidth(Theme::px(kFormWidth - 2 * kFormMargin));
    form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Theme::px(24));
    rows->addLayout(createPickerRow(form));
    rows->addWidget(createErrorLabel(form));
    rows->addWidget(createStatusRow(form));
    // Centred by spacers: the red message then gets the height its lines need.
    auto* formRow = new QHBoxLayout;
    formRow->addStretch(1);
    formRow->addWidget(form, 100);
    formRow->addStretch(1);
    formColumn->addLayout(formRow);
    formColumn->addStretch(1);
    return page;
}

QLayout* SetupModelPresetView::createPickerRow(QWidget* form) {
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addStretch(1);
    auto* label = new QLabel(tr("Select Language"), form);
    label->setFont(Theme::font(TextStyle::headline));
    // The label's frame is 110 wide, or as wide as its text where the desktop's font needs more.
    label->setMinimumWidth(std::max(Theme::px(kLabelWidth), label->sizeHint().width()));
    Theme::setTextColor(label, Theme::Role::secondaryText);
    pickerRow->addWidget(label);
    picker_ = new QComboBox(form);
    picker_->setObjectName("languagePicker");
    picker_->setFixedWidth(Theme::px(200));
    pickerRow->addWidget(picker_);
    pickerRow->addStretch(1);
    return pickerRow;
}

QLabel* SetupModelPresetView::createErrorLabel(QWidget* form) {
    error_ = new QLabel(form);
    error_->setObjectName("languageError");
    error_->setTextFormat(Qt::PlainText);
    error_->setFont(Theme::font(TextStyle::callout));
    Theme::setTextColor(error_, Theme::Role::error);
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setContentsMargins(Theme::px(20), 0, Theme::px(20), 0);
    // Room for two lines whether or not a message shows, so the rows below stay where they are.
    error_->setMinimumHeight(std::max(Theme::px(kErrorMessageHeight), 2 * error_->fontMetrics().lineSpacing()));
    QSizePolicy reserve = error_->sizePolicy();
    reserve.setRetainSizeWhenHidden(true);
    error_->setSizePolicy(reserve);
    return error_;
}

// The download's progress, or, when the language list could not be had, the button that asks for
// it again: never both, so they share one row of the form.
QWidget* SetupModelPresetView::createStatusRow(QWidget* form) {
    statusRow_ = new QWidget(form);
    auto* statusColumn = new QVBoxLayout(statusRow_);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    retry_ = new QPushButton(tr("Try Again"), statusRow_);
    retry_->setObjectName("retryLanguages");
    statusColumn->addWidget(retry_, 0, Qt::AlignHCenter);

    progressBox_ = new QWidget(statusRow_);
    progressBox_->setObjectName("downloadProgress");
    progressBox_->setMinimumHeight(Theme::px(kProgressHeight));
    // The box keeps its 40 points while it is hidden: the form does not jump when a download starts.
    QSizePolicy keep = progressBox_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progressBox_->setSizePolicy(keep);
    auto* progressColumn = new QVBoxLayout(progressBox_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(Theme::px(8));
    progress_ = new QProgressBar(progressBox_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progressColumn->addWidget(progress_);
    auto* caption = new QHBoxLayout;
    progressIcon_ = new QLabel(progressBox_);
    progressText_ = new QLabel(progressBox_);
    progressText_->setTextFormat(Qt::PlainText);
    progressText_->setFont(Theme::font(TextStyle::caption));
    caption->addWidget(progressIcon_);
    caption->addWidget(progressText_, 1);
    progressColumn->addLayout(caption);
    statusColumn->addWidget(progressBox_);
    // The row keeps its 40 points while it is hidden: the form does not jump when a download starts.
    statusRow_->setMinimumHeight(Theme::px(kProgressHeight));
    QSizePolicy keepRow = statusRow_->sizePolicy();
    keepRow.setRetainSizeWhenHidden(true);
    statusRow_->setSizePolicy(keepRow);
    return statusRow_;
}

// The flow's state is shown after its announcements (a burst of them gives one refresh on a later
// turn of the main queue). Showing it reads nothing else and touches only what changed.
void SetupModelPresetView::observeViewModel() {
    observer_ = ModelObserver(*viewModel_, [this] { render(); });
    QPointer<SetupModelPresetView> self(this);
    subscriptions_.push_back(viewModel_->errorMessage.onChange([self](const std::optional<std::string>& message) {
        if (!message || message->empty()) return;  // an empty value leaves the shown one
        std::string shown = AddModelPresetView::displayMessage(*message);
        TaskQueue::mainLoop()->post([self, shown] {
            if (!self) return;
            self->errorMessage_ = shown;
            self->render();
        });
    }));
    // Every assignment is announced, the same language picked again included; only a different
    // language is a change of the choice.
    subscriptions_.push_back(viewModel_->selectedLanguage.onChange([self](const std::string& id) {
        TaskQueue::mainLoop()->post([self, id] {
            if (!self || id == self->shownLanguage_) return;
            self->shownLanguage_ = id;
            self->handleLanguageChange(id);
        });
    }));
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
    auto follow = [self] {
        if (self && self->onScreen_) self->updateConfigured();
    };
    auto& bus = *services_.bus;
    presetsObserver_ = bus.observe(ModelPresetService::modelPresetsDidChange, TaskQueue::mainLoop(), follow);
    selectionObserver_ = bus.observe(ModelPresetService::selectedPresetDidChange, TaskQueue::mainLoop(), follow);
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
    auto& bus = *services_.bus;
    if (presetsObserver_) bus.remove(presetsObserver_);
    if (selectionObserver_) bus.remove(selectionObserver_);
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
        errorMessage_ = SetupTexts::modelMissing;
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
        errorMessage_ = SetupTexts::modelMissing;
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
            SymbolIcon::pixmap(symbol, Theme::color(retrying ? Theme::Role::warning : Theme::Role::accent), Theme::px(14)));
    }
    const QString caption = retrying ? QString::fromStdString(vm.retryMessage.get()) : QString("Downloading AI Model...");
    if (progressText_->text() != caption) progressText_->setText(caption);
    Theme::setTextColor(progressText_, retrying ? Theme::Role::warning : Theme::Role::secondaryText);
}

}  // namespace zd
