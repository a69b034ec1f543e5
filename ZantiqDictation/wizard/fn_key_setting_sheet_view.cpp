/*
 * Builds the modal sheet that explains how to set the fn key's system action to "Do Nothing" and
 * checks that it was done. The constructor stacks a heading, an instruction card and a hidden
 * error label in a scrolling body, with the Cancel/Confirm row below it outside the scroll area.
 * Confirm reads the live setting through SetupWizardServices. A value of 0 hands over to
 * onConfirm; any other value fills the error label and refits the sheet. fitToContent runs on
 * every show and widens the sheet until its wrapped texts fit the largest window, or it reaches
 * that window's width.
 */
#include "wizard/fn_key_setting_sheet_view.h"

#include <QScreen>
#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/symbol_icon.h"

namespace zd {

namespace {
const QString kGlobe = QString::fromUtf8("\xF0\x9F\x8C\x90");  // the globe key's symbol

QLabel* secondaryText(const QString& text, QFont font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    Theme::setTextColor(label, Theme::Role::secondaryText);
    return label;
}

// A numbered step title: a 24-pixel accent disc with its number, then the title, with the stretch
// keeping both at the left.
QWidget* stepHeading(const QString& number, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::px(12));
    auto* disc = new QLabel(number, row);
    disc->setFixedSize(Theme::px(24), Theme::px(24));
    disc->setAlignment(Qt::AlignCenter);
    disc->setFont(Theme::font(TextStyle::headline));
    // A radius of half the 24-pixel side turns the square label into a circle.
    disc->setStyleSheet(QString("background: %1; border-radius: %2px;")
                            .arg(Theme::css(Theme::Role::accent))
                            .arg(Theme::px(12)));
    Theme::setTextColor(disc, Theme::Role::onAccent);
    auto* text = new QLabel(title, row);
    text->setFont(Theme::font(TextStyle::headline));
    Theme::setTextColor(text, Theme::Role::darkNavy);
    layout->addWidget(disc);
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

QScrollArea* fnSheetScrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName("fnSheetScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The sheet's width is fixed, so no horizontal scrolling is needed. The resizable widget makes
    // the body follow the viewport's width, so its labels wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no fill, the dialog's own background shows behind the body.
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}
}  // namespace

// Values 0 to 3 have names; any other value shows its number, for example 7 gives "Unknown Setting
// (7)".
QString FnKeySettingSheetView::settingDisplayText(int value) {
    switch (value) {
        case 0: return "Do Nothing";
        case 1: return "Change Input Source";
        case 2: return "Show Emoji & Symbols";
        case 3: return "Start Dictation (Press " + kGlobe + " Twice)";
        default: return "Unknown Setting (" + QString::number(value) + ")";
    }
}

QString FnKeySettingSheetView::errorText(int value) {
    return "The fn key is still set to \"" + settingDisplayText(value) +
           "\". Please set it to \"Do Nothing\" to enable the fn key for recording.";
}

FnKeySettingSheetView::FnKeySettingSheetView(int usageValue, std::function<void()> onCancel,
                                             std::function<void()> onConfirm, SetupWizardServices services,
                                             QWidget* parent)
    : QDialog(parent),
      usageValue_(usageValue),
      onCancel_(std::move(onCancel)),
      onConfirm_(std::move(onConfirm)),
      services_(std::move(services)) {
    // Window-modal blocks only the parent window while the sheet is open.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(Theme::px(500));
    // The content scrolls where the screen is shorter than it (a small or high-resolution screen);
    // the buttons stay in view under it.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, Theme::px(24));
    outer->setSpacing(Theme::px(8));
    // The sections must be built in this order. makeInstruction, reached through
    // addInstructionCard, reads usageValue_, which is already set by the initializer list.
    // makeButtonRow creates the two buttons that are connected below.
    scroll_ = fnSheetScrollArea(this);
    auto* body = new QWidget(scroll_);
    body->setAutoFillBackground(false);
    auto* root = new QVBoxLayout(body);
    root->setContentsMargins(Theme::px(24), Theme::px(24), Theme::px(24), 0);
    root->setSpacing(Theme::px(16));

    addHeading(root);
    QPushButton* open = addInstructionCard(root);
    addErrorLabel(root);
    QHBoxLayout* buttons = makeButtonRow();
    // The body is handed to the scroll area only after it is filled. The buttons' layout goes into
    // the outer layout as item 1, which fitToContent relies on.
    scroll_->setWidget(body);
    outer->addWidget(scroll_, 1);
    outer->addLayout(buttons);

    connect(open, &QPushButton::clicked, this, [this] { openKeyboardSettings(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { handleCancel(); });
    connect(confirmButton_, &QPushButton::clicked, this, [this] { handleConfirm(); });
}

void FnKeySettingSheetView::addHeading(QVBoxLayout* root) {
    auto* globe = new QLabel(this);
    globe->setFixedSize(Theme::px(68), Theme::px(68));
    globe->setAlignment(Qt::AlignCenter);
    globe->setPixmap(SymbolIcon::pixmap("globe", Theme::color(Theme::Role::accent), Theme::px(34)));
    // Half of the 68-pixel side as radius makes the faint accent backdrop a circle around the
    // 34-pixel globe.
    globe->setStyleSheet(QString("background: %1; border-radius: %2px;")
                             .arg(Theme::css(Theme::Role::accent, 0.1))
                             .arg(Theme::px(34)));
    root->addSpacing(Theme::px(8));
    root->addWidget(globe, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("One Quick Setting to Change"), this);
    QFont titleFont = Theme::font(TextStyle::title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    Theme::setTextColor(title, Theme::Role::darkNavy);
    root->addWidget(title, 0, Qt::AlignHCenter);
}

QPushButton* FnKeySettingSheetView::addInstructionCard(QVBoxLayout* root) {
    auto* card = new QFrame(this);
    card->setObjectName("instructionCard");
    card->setStyleSheet(QString("#instructionCard { background: %1; border-radius: %2px; }")
                            .arg(Theme::css(Theme::Role::primaryLightBackground))
                            .arg(Theme::px(16)));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(Theme::px(20), Theme::px(20), Theme::px(20), Theme::px(20));
    cardLayout->setSpacing(Theme::px(16));
    cardLayout->addWidget(secondaryText(tr("To use the fn key for recording, we need to make sure it won't trigger any "
                                           "other actions. Let's quickly change this setting:"),
                                        Theme::font(TextStyle::body), card));
    cardLayout->addWidget(stepHeading("1", tr("Open Settings"), card));
    auto* step1 = secondaryText(tr("Click the button below to open Keyboard Settings."),
                                Theme::font(TextStyle::subheadline), card);
    // The 36-pixel indent is the disc's 24 pixels plus the heading's 12-pixel spacing, so step
    // texts line up under the step titles.
    step1->setContentsMargins(Theme::px(36), 0, 0, 0);
    cardLayout->addWidget(step1);
    auto* open = new QPushButton(SymbolIcon::icon("keyboard", Theme::color(Theme::Role::onAccent)),
                                 tr("Open Keyboard Settings"), card);
    Theme::styleProminent(open, Theme::Role::accent, 5, 24);
    auto* openRow = new QHBoxLayout;
    openRow->setContentsMargins(Theme::px(36), Theme::px(4), 0, 0);
    openRow->addWidget(open, 1);
    cardLayout->addLayout(openRow);
    cardLayout->addWidget(stepHeading("2", tr("Change the Setting"), card));
    makeInstruction(card);
    cardLayout->addWidget(instruction_);
    root->addWidget(card);
    return open;
}

void FnKeySettingSheetView::makeInstruction(QWidget* card) {
    const QString accent = Theme::color(Theme::Role::accent).name();
    instruction_ = secondaryText({}, Theme::font(TextStyle::subheadline), card);
    instruction_->setObjectName("fnInstruction");
    instruction_->setTextFormat(Qt::RichText);
    instruction_->setContentsMargins(Theme::px(36), 0, 0, 0);
    // Escapes the text first, then wraps it in an accent-coloured span.
    auto accented = [&](const QString& s) { return "<span style=\"color:" + accent + "\">" + s.toHtmlEscaped() + "</span>"; };
    // The globe key is shown as its symbol, inline.
    const QString globeImage = SymbolIcon::html("globe", Theme::color(Theme::Role::accent),
                                                QFontMetrics(instruction_->font()).height());
    // toHtmlEscaped changes only markup characters, so the kGlobe text survives escaping and can
    // then be swapped for the inline image.
    auto withGlobe = [&](const QString& html) { return QString(html).replace(kGlobe, globeImage); };
    // The setting's current name passes through withGlobe because value 3's name contains kGlobe;
    // "Do Nothing" contains none.
    instruction_->setText(QString("Change the setting for ").toHtmlEscaped() +
                          withGlobe(accented("Press " + kGlobe + " key to")) + QString(" from ") +
                          withGlobe(accented(settingDisplayText(usageValue_))) + QString(" to ") +
                          accented("Do Nothing"));
}

void FnKeySettingSheetView::addErrorLabel(QVBoxLayout* root) {
    error_ = new QLabel(this);
    error_->setObjectName("fnError");
    error_->setTextFormat(Qt::PlainText);
    error_->setFont(Theme::font(TextStyle::callout));
    Theme::setTextColor(error_, Theme::Role::error);
    error_->setAlignment(Qt::AlignHCenter);
    error_->setWordWrap(true);
    error_->setContentsMargins(0, Theme::px(4), 0, 0);
    // Hidden until a Confirm finds a non-zero setting.
    error_->setVisible(false);
    root->addWidget(error_);
}

QHBoxLayout* FnKeySettingSheetView::makeButtonRow() {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::px(12));
    // Stretches on both sides centre the two buttons.
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    Theme::styleBordered(cancelButton_, Theme::Role::accentSecondary);
    confirmButton_ = new QPushButton(tr("Confirm"), this);
    Theme::styleProminent(confirmButton_, Theme::Role::accent, 5, 14);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(confirmButton_);
    buttons->addStretch(1);
    return buttons;
}

void FnKeySettingSheetView::fitToContent() {
    // Activating the layout first makes the size hints below reflect the current contents.
    layout()->activate();
    // The whole content's height, unscrolled, and the buttons' row under it.
    auto heightFor = [this](int width) {
        // heightFor is the body's full unscrolled height at a width, plus the outer margins, the
        // spacing, and item 1 (the button row).
        QLayout* content = scroll_->widget()->layout();
        const int body = content->hasHeightForWidth() ? content->totalHeightForWidth(width)
                                                      : content->totalSizeHint().height();
        const auto margins = layout()->contentsMargins();
        return body + margins.top() + margins.bottom() + layout()->spacing() +
               layout()->itemAt(1)->sizeHint().height();
    };
    // Taller than the screen (a large font): wider, so that its texts wrap into fewer lines.
    const QSize largest = Theme::largestWindow();
    int width = this->width();
    int height = heightFor(width);
    // Widens in 40-pixel steps. For example, with a largest window of 900×700 and a start of 500
    // wide and 820 tall, it tries 540, 580 and so on, stopping once the height is 700 or less, or
    // the width reaches 900.
    while (height > largest.height() && width < largest.width()) {
        width = std::min(largest.width(), width + Theme::px(40));
        height = heightFor(width);
    }
    // The width is fixed again because the constructor fixed it at 500 pixels. The height is
    // capped at the largest window, and the scroll area shows the rest.
    setFixedWidth(width);
    resize(width, std::min(height, largest.height()));
}

void FnKeySettingSheetView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Fitting after the base showEvent measures the laid-out sheet on the screen it is shown on.
    fitToContent();
}

void FnKeySettingSheetView::openKeyboardSettings() { services_.openKeyboardSettings(); }

void FnKeySettingSheetView::handleCancel() {
    // The callback is copied first, so the call after reject() does not read this object's member.
    auto onCancel = onCancel_;
    reject();
    if (onCancel) onCancel();
}

void FnKeySettingSheetView::handleConfirm() {
    // The setting is read afresh on each press, so a change made in Keyboard Settings counts
    // without reopening the sheet.
    const int value = services_.fnKeyUsageSetting();
    if (value == 0) {
        showError_ = false;
        // The sheet is not closed here.
        error_->setVisible(false);
        // The caller decides what follows; the sheet leaves with the step that shows it.
        if (onConfirm_) onConfirm_();
        return;
    }
    // A non-zero value names the current setting in the message, for example value 1 gives
    // "...still set to "Change Input Source"...".
    error_->setText(errorText(value));
    showError_ = true;
    error_->setVisible(true);
    // The error label adds height, so a visible sheet is refitted to keep the buttons in view.
    if (isVisible()) fitToContent();
}

QString FnKeySettingSheetView::errorMessage() const { return error_->text(); }

QString FnKeySettingSheetView::instructionText() const {
    // The one inline image is the globe key's symbol.
    return QTextDocumentFragment::fromHtml(instruction_->text())
        .toPlainText()
        .replace(QChar(QChar::ObjectReplacementCharacter), kGlobe);
}

}  // namespace zd
