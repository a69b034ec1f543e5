/*
 * Builds the Add Language page: a back link in the header and, in body(), a language card with a
 * loading row, a preparing-model card, a download-progress card, an error card with a retry
 * button, and the Cancel and Add buttons. The constructor builds the parts, connects them,
 * subscribes to the view model and then refreshes. Refresh derives every widget from the view
 * model plus two local states: errorMessage_, set from the model's error changes and cleared by
 * the view, and shownRows_, the picker rows last written. The page is left by setting
 * isAddingPreset_ to false, either through cancel or after a successful store. Showing the page
 * fetches languages; hiding it calls onDisappear.
 */
#include "windows/add_model_preset_view.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPointer>
#include <QShowEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/theme.h"
#include "ui/button_spinner.h"
#include "ui/symbol_icon.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "windows/settings_card.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

namespace {

QColor withPresetAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

// A grey spinner at 16 × 0.8, used by the loading row and the model card. It shows whenever its
// card or row is visible.
QWidget* spinner() { return new ButtonSpinner(Theme::color(Theme::Role::secondaryText), 16 * 0.8); }

// The back link's chevron, drawn in the link's colour at the size of a 12-point symbol.
QIcon chevronLeft(const QColor& color) {
    const int side = Theme::px(12);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is side / 7 wide but never under 1.5; with a side of 12 that gives about 1.71. The
    // path draws a "<" from the upper right to the middle left and on to the lower right.
    p.setPen(QPen(color, std::max(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(side * 0.65, side * 0.12);
    path.lineTo(side * 0.3, side * 0.5);
    path.lineTo(side * 0.65, side * 0.88);
    p.drawPath(path);
    return QIcon(pixmap);
}

}  // namespace

std::string AddModelPresetView::displayMessage(const std::string& message) {
    // Download and store failures are shown as written. Any other text gets the generic prefix, so
    // "timeout" becomes "An error occurred: timeout".
    if (message.find("Failed to download") != std::string::npos) return message;
    if (message.find("Failed to store") != std::string::npos) return message;
    return QCoreApplication::translate("ZantiqDictation", "An error occurred: %1", "Generic API error message")
        .arg(QString::fromStdString(message))
        .toStdString();
}

void AddModelPresetView::addLanguageRow(QComboBox* picker, const Language& language) {
    // The name is the shown text and the id is the item data. The activated handler and refresh's
    // findData both look rows up by that id.
    picker->addItem(QString::fromStdString(language.name()), QString::fromStdString(language.id()));
}

AddModelPresetView::AddModelPresetView(Binding<bool> isAddingPreset, std::shared_ptr<AddModelPresetViewModel> viewModel,
                                       QWidget* parent)
    : PreferencesPage(ViewStyle::localized("Add Language"),
                      ViewStyle::localized("Select a language to download its AI model for dictation."), parent),
      isAddingPreset_(std::move(isAddingPreset)),
      viewModel_(std::move(viewModel)) {
    const QColor accent = Theme::color(Theme::Role::accent);
    // Inserted at index 0, so the back link comes first in the header layout.
    header()->insertLayout(0, createBackLink(accent));
    body()->addWidget(createLanguageCard());
    body()->addWidget(createModelCard(accent));
    body()->addWidget(createDownloadCard(accent));
    body()->addWidget(createErrorCard());
    body()->addLayout(createButtons());
    connectControls();
    observeViewModel();
    refresh();
}

QLayout* AddModelPresetView::createBackLink(const QColor& accent) {
    back_ = new QPushButton(chevronLeft(accent), ViewStyle::localized("Languages"));
    back_->setObjectName("backLink");
    back_->setFlat(true);
    back_->setFont(Theme::systemFont(13, QFont::Medium));
    back_->setIconSize(QSize(Theme::px(12), Theme::px(12)));
    Theme::styleLink(back_, Theme::Role::accent);
    auto* backRow = new QHBoxLayout;
    backRow->addWidget(back_);
    backRow->addStretch();
    return backRow;
}

// 1. The language card.
QWidget* AddModelPresetView::createLanguageCard() {
    auto* languageCard = new SettingsCard(QColor(), QColor(), 12);
    languageCard->content()->addWidget(ViewStyle::label(ViewStyle::localized("Language"), TS::headline));
    picker_ = new QComboBox;
    picker_->setObjectName("languagePicker");
    picker_->setAccessibleName(ViewStyle::localized("Select Language"));
    languageCard->content()->addWidget(picker_);
    loadingRow_ = new QWidget;
    auto* loading = new QHBoxLayout(loadingRow_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(Theme::px(8));
    loading->addWidget(spinner());
    loading->addWidget(ViewStyle::label(ViewStyle::localized("Loading available languages..."), TS::caption, true));
    loading->addStretch();
    languageCard->content()->addWidget(loadingRow_);
    return languageCard;
}

// 2. The model card.
QWidget* AddModelPresetView::createModelCard(const QColor& accent) {
    modelCard_ = new SettingsCard(QColor(), QColor(), 12);
    modelCard_->setObjectName("modelCard");
    auto* modelTitle = new QHBoxLayout;
    modelTitle->setSpacing(Theme::px(8));
    modelTitle->addWidget(ViewStyle::symbolLabel("gear", 16, accent));
    modelTitle->addWidget(ViewStyle::label("Preparing Model", TS::headline));
    modelTitle->addStretch();
    modelCard_->content()->addLayout(modelTitle);
    modelCard_->content()->addWidget(spinner());
    modelCard_->content()->addWidget(ViewStyle::label("Getting model information...", TS::caption, true));
    return modelCard_;
}

// 3. The download card.
QWidget* AddModelPresetView::createDownloadCard(const QColor& accent) {
    downloadCard_ = new SettingsCard(withPresetAlpha(accent, 0.05), withPresetAlpha(accent, 0.2), 12);
    downloadCard_->setObjectName("downloadCard");
    auto* downloadTitleRow = new QHBoxLayout;
    downloadTitleRow->setSpacing(Theme::px(8));
    downloadSymbol_ = ViewStyle::symbolLabel("arrow.down.circle.fill", 16, accent);
    downloadTitleRow->addWidget(downloadSymbol_);
    downloadTitle_ = ViewStyle::label(QString(), TS::headline);
    downloadTitleRow->addWidget(downloadTitle_);
    downloadTitleRow->addStretch();
    downloadCard_->content()->addLayout(downloadTitleRow);
    progress_ = new QProgressBar;
    // The 0–1000 range lets refresh show the model's fraction in tenths of a percent.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    downloadCard_->content()->addWidget(progress_);
    downloadCaption_ = ViewStyle::wrappingLabel(QString(), TS::caption, true);
    downloadCard_->content()->addWidget(downloadCaption_);
    return downloadCard_;
}

// 4. The error card.
QWidget* AddModelPresetView::createErrorCard() {
    const QColor red = Theme::color(Theme::Role::error);
    errorCard_ = new SettingsCard(withPresetAlpha(red, 0.05), withPresetAlpha(red, 0.2), 12);
    errorCard_->setObjectName("errorCard");
    auto* errorTitle = new QHBoxLayout;
    errorTitle->setSpacing(Theme::px(8));
    errorTitle->addWidget(ViewStyle::symbolLabel("exclamationmark.triangle.fill", 16, red));
    errorTitle->addWidget(ViewStyle::label(ViewStyle::localized("Error"), TS::headline));
    errorTitle->addStretch();
    errorCard_->content()->addLayout(errorTitle);
    errorText_ = ViewStyle::wrappingLabel(QString(), TS::caption, true);
    errorText_->setObjectName("errorText");
    errorCard_->content()->addWidget(errorText_);
    // The language list could not be had: nothing to pick until it is asked for again.
    retry_ = new QPushButton(ViewStyle::localized("Try Again"));
    retry_->setObjectName("retryLanguages");
    auto* retryRow = new QHBoxLayout;
    retryRow->addWidget(retry_);
    retryRow->addStretch();
    errorCard_->content()->addLayout(retryRow);
    return errorCard_;
}

// The buttons, at the trailing edge.
QLayout* AddModelPresetView::createButtons() {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::px(12));
    buttons->addStretch();
    cancel_ = new QPushButton(ViewStyle::localized("Cancel"));
    cancel_->setObjectName("cancel");
    Theme::styleBordered(cancel_, Theme::Role::accentSecondary);
    buttons->addWidget(cancel_);
    add_ = new QPushButton;
    add_->setObjectName("addLanguage");
    // As the default button, Add is triggered by Enter.
    add_->setDefault(true);
    // While the language is stored the button shows a spinner before "Storing...".
    storingSpinner_ = ButtonSpinner::insideButton(add_, Theme::color(Theme::Role::onAccent), 16 * 0.8, 12);
    storingSpinner_->setObjectName("storingSpinner");
    buttons->addWidget(add_);
    return buttons;
}

void AddModelPresetView::connectControls() {
    connect(back_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(add_, &QPushButton::clicked, this, [this] { addLanguage(); });
    connect(retry_, &QPushButton::clicked, this, [this] { retryLanguages(); });
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // activated fires only for user choices. Picking the placeholder row stores an empty id,
        // which disables Add.
        viewModel_->selectedLanguage = picker_->itemData(index).toString().toStdString();
    });
}

void AddModelPresetView::observeViewModel() {
    // A new failure text replaces the card's text; the flow clearing its text leaves the card as it is.
    QPointer<AddModelPresetView> self(this);
    errorSubscription_ = viewModel_->errorMessage.onChange([self](const std::optional<std::string>& message) {
        if (!self || !message || message->empty()) return;
        self->errorMessage_ = displayMessage(*message);
        self->refresh();
    });
    // Every other model change reaches the widgets through this observer.
    observer_ = ModelObserver(*viewModel_, [this] { refresh(); });
}

AddModelPresetView::~AddModelPresetView() = default;

void AddModelPresetView::setAlreadyAdded(std::function<bool(const std::string&)> alreadyAdded) {
    // A null function shows every language. The new filter takes effect in the refresh that
    // follows.
    alreadyAdded_ = std::move(alreadyAdded);
    refresh();
}

QWidget* AddModelPresetView::modelCard() const { return modelCard_; }
QWidget* AddModelPresetView::downloadCard() const { return downloadCard_; }
QWidget* AddModelPresetView::errorCard() const { return errorCard_; }

void AddModelPresetView::showEvent(QShowEvent* event) {
    PreferencesPage::showEvent(event);
    // Every non-spontaneous show asks for the language list again.
    if (!event->spontaneous()) fetchLanguages();
}

void AddModelPresetView::fetchLanguages() {
    // Without this flag, the empty list before any request would count as a failure and show the
    // retry button.
    languagesRequested_ = true;
    viewModel_->fetchLanguages();
}

bool AddModelPresetView::languagesFailed() const {
    // Failure is inferred: a request was made, loading has ended and the list is empty. A request
    // that succeeds but returns no languages counts as a failure too.
    return languagesRequested_ && !viewModel_->isLoadingLanguages.get() && viewModel_->availableLanguages.get().empty();
}

void AddModelPresetView::retryLanguages() {
    // Clearing the text hides the error card until a new failure arrives.
    errorMessage_.clear();
    fetchLanguages();
    refresh();
}

void AddModelPresetView::hideEvent(QHideEvent* event) {
    PreferencesPage::hideEvent(event);
    // Only a non-spontaneous hide, such as leaving the page, ends the view model's work.
    if (!event->spontaneous()) viewModel_->onDisappear();
}

void AddModelPresetView::cancel() {
    // The download is cleaned up before the binding closes the page.
    viewModel_->cleanupDownload();
    isAddingPreset_.set(false);
}

void AddModelPresetView::addLanguage() {
    errorMessage_.clear();
    refresh();
    // The callback holds a copy of the binding, not this. A false result leaves the page open, and
    // any failure arrives through errorMessage.
    auto binding = isAddingPreset_;
    viewModel_->processModelSelection([binding](bool stored) {
        if (stored) binding.set(false);
    });
}

void AddModelPresetView::refresh() {
    const auto& vm = *viewModel_;
    const bool loading = vm.isLoadingLanguages.get();
    const bool downloading = vm.isDownloading.get();
    const bool storing = vm.isStoring.get();
    const std::string selected = vm.selectedLanguage.get();

    // Row 0 is always a placeholder with an empty id. While loading, it is the only row.
    std::vector<std::pair<std::string, std::string>> rows;
    if (loading) {
        rows.emplace_back("", "Loading languages...");
    } else {
        rows.emplace_back("", "Choose a language");
        for (const auto& language : vm.availableLanguages.get())
            if (!alreadyAdded_ || !alreadyAdded_(language.id())) rows.emplace_back(language.id(), language.name());
    }
    {
        // The blocker keeps listeners from receiving the signals that clear, addItem and
        // setCurrentIndex emit while the rows are rebuilt.
        const QSignalBlocker block(picker_);
        // The list is rebuilt only when its rows change, not on every model change.
        if (rows != shownRows_) {
            picker_->clear();
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (i == 0) picker_->addItem(ViewStyle::localized(rows[i].second.c_str()), QString());
                else addLanguageRow(picker_, Language(rows[i].first, rows[i].second));
            }
            shownRows_ = rows;
        }
        const int index = picker_->findData(QString::fromStdString(selected));
        // A selection that is not among the rows, for example one filtered out as already added,
        // shows the placeholder. The model's selectedLanguage is left unchanged.
        picker_->setCurrentIndex(index >= 0 ? index : 0);
    }
    // The picker is locked while a model downloads or is stored.
    picker_->setEnabled(!downloading && !storing);
    loadingRow_->setVisible(loading);

    modelCard_->setVisible(vm.isFetchingModel.get());

    downloadCard_->setVisible(downloading);
    const bool retrying = vm.isRetrying.get();
    const QString symbolName = retrying ? "arrow.clockwise.circle.fill" : "arrow.down.circle.fill";
    // The "symbol" property remembers which icon is drawn, so the pixmap is redrawn only when
    // retrying flips.
    if (downloadSymbol_->property("symbol").toString() != symbolName) {
        downloadSymbol_->setProperty("symbol", symbolName);
        downloadSymbol_->setPixmap(
            SymbolIcon::pixmap(symbolName, retrying ? Theme::color(Theme::Role::warning) : Theme::color(Theme::Role::accent),
                               downloadSymbol_->width()));  // the label's fixed side
    }
    downloadTitle_->setText(retrying ? ViewStyle::localized("Retrying Download") : ViewStyle::localized("Downloading Model"));
    downloadCaption_->setText(retrying ? QString::fromStdString(vm.retryMessage.get())
                                       : QString("This may take a few minutes depending on your connection."));
    float fraction = vm.downloadProgress.get();
    // NaN and infinity become 0. The fraction is then clamped and scaled, so 0.4567 becomes 457.
    if (!std::isfinite(fraction)) fraction = 0;
    progress_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0f, 1.0f) * 1000)));

    errorCard_->setVisible(!errorMessage_.empty());
    errorText_->setText(QString::fromStdString(errorMessage_));
    // retry_ sits inside the error card, so it appears only when there is also an error text.
    retry_->setVisible(languagesFailed());

    add_->setText(storing ? ViewStyle::localized("Storing...") : ViewStyle::localized("Add Language"));
    storingSpinner_->setVisible(storing);
    // add_ is not styled when created, so its empty style sheet forces styling on the first
    // refresh. After that, the button is restyled only when storing flips.
    if (add_->property("storing").toBool() != storing || add_->styleSheet().isEmpty()) {
        add_->setProperty("storing", storing);
        // Room on the left for the spinner while it shows.
        Theme::styleProminent(add_, Theme::Role::accent, 5, 16, storing ? 13 + 6 : 0);
    }
    // Add needs a real selection, because row 0's id is empty.
    add_->setEnabled(!selected.empty() && !downloading && !storing);
}

}  // namespace zd
