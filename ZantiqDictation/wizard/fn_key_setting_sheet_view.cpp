#include "wizard/fn_key_setting_sheet_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "shell/named_colors.h"
#include "ui/symbol_icon.h"
#include "ui/text_style.h"

namespace zd {

namespace {
const QString kGlobe = QString::fromUtf8("\xF0\x9F\x8C\x90");  // the globe key's symbol

QLabel* secondaryText(const QString& text, QFont font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    label->setPalette(p);
    return label;
}

QWidget* stepHeading(const QString& number, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* disc = new QLabel(number, row);
    disc->setFixedSize(24, 24);
    disc->setAlignment(Qt::AlignCenter);
    disc->setFont(TextStyle::font(TextStyle::headline));
    disc->setStyleSheet(
        QString("color: white; background: %1; border-radius: 12px;").arg(NamedColors::accentColor().name()));
    auto* text = new QLabel(title, row);
    text->setFont(TextStyle::font(TextStyle::headline));
    text->setStyleSheet(QString("color: %1;").arg(NamedColors::darkNavy().name()));
    layout->addWidget(disc);
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}
}  // namespace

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
    setWindowModality(Qt::WindowModal);
    setFixedWidth(500);
    const QString accent = NamedColors::accentColor().name();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);

    auto* globe = new QLabel(this);
    globe->setFixedSize(68, 68);
    globe->setAlignment(Qt::AlignCenter);
    globe->setPixmap(SymbolIcon::pixmap("globe", NamedColors::accentColor(), 34));
    globe->setStyleSheet("background: rgba(59, 111, 245, 0.1); border-radius: 34px;");
    root->addSpacing(8);
    root->addWidget(globe, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("One Quick Setting to Change"), this);
    QFont titleFont = TextStyle::font(TextStyle::title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QString("color: %1;").arg(NamedColors::darkNavy().name()));
    root->addWidget(title, 0, Qt::AlignHCenter);

    auto* card = new QFrame(this);
    card->setObjectName("instructionCard");
    card->setStyleSheet(QString("#instructionCard { background: %1; border-radius: 16px; }")
                            .arg(NamedColors::primaryLightBackground().name()));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 20, 20, 20);
    cardLayout->setSpacing(16);
    cardLayout->addWidget(secondaryText(tr("To use the fn key for recording, we need to make sure it won't trigger any "
                                           "other actions. Let's quickly change this setting:"),
                                        TextStyle::font(TextStyle::body), card));
    cardLayout->addWidget(stepHeading("1", tr("Open Settings"), card));
    auto* step1 = secondaryText(tr("Click the button below to open Keyboard Settings."),
                                TextStyle::font(TextStyle::subheadline), card);
    step1->setContentsMargins(36, 0, 0, 0);
    cardLayout->addWidget(step1);
    auto* open = new QPushButton(SymbolIcon::icon("keyboard", Qt::white), tr("Open Keyboard Settings"), card);
    open->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; padding: 5px 24px; }")
                            .arg(accent));
    auto* openRow = new QHBoxLayout;
    openRow->setContentsMargins(36, 4, 0, 0);
    openRow->addWidget(open, 1);
    cardLayout->addLayout(openRow);
    cardLayout->addWidget(stepHeading("2", tr("Change the Setting"), card));
    instruction_ = secondaryText({}, TextStyle::font(TextStyle::subheadline), card);
    instruction_->setObjectName("fnInstruction");
    instruction_->setTextFormat(Qt::RichText);
    instruction_->setContentsMargins(36, 0, 0, 0);
    auto accented = [&](const QString& s) { return "<span style=\"color:" + accent + "\">" + s.toHtmlEscaped() + "</span>"; };
    // The globe key is shown as its symbol, inline.
    const QString globeImage = SymbolIcon::html("globe", NamedColors::accentColor(),
                                                QFontMetrics(instruction_->font()).height());
    auto withGlobe = [&](const QString& html) { return QString(html).replace(kGlobe, globeImage); };
    instruction_->setText(QString("Change the setting for ").toHtmlEscaped() +
                          withGlobe(accented("Press " + kGlobe + " key to")) + QString(" from ") +
                          withGlobe(accented(settingDisplayText(usageValue_))) + QString(" to ") +
                          accented("Do Nothing"));
    cardLayout->addWidget(instruction_);
    root->addWidget(card);

    error_ = new QLabel(this);
    error_->setObjectName("fnError");
    error_->setTextFormat(Qt::PlainText);
    error_->setFont(TextStyle::font(TextStyle::callout));
    error_->setStyleSheet("color: red;");
    error_->setAlignment(Qt::AlignHCenter);
    error_->setWordWrap(true);
    error_->setContentsMargins(0, 4, 0, 0);
    error_->setVisible(false);
    root->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setStyleSheet(QString("QPushButton { color: %1; padding: 5px 14px; }")
                                     .arg(NamedColors::accentColorSecondary().name()));
    confirmButton_ = new QPushButton(tr("Confirm"), this);
    confirmButton_->setStyleSheet(
        QString("QPushButton { background: %1; color: white; border-radius: 6px; padding: 5px 14px; }").arg(accent));
    buttons->addWidget(cancelButton_);
    buttons->addWidget(confirmButton_);
    buttons->addStretch(1);
    root->addSpacing(8);
    root->addLayout(buttons);

    connect(open, &QPushButton::clicked, this, [this] { openKeyboardSettings(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { handleCancel(); });
    connect(confirmButton_, &QPushButton::clicked, this, [this] { handleConfirm(); });
}

void FnKeySettingSheetView::openKeyboardSettings() { services_.openKeyboardSettings(); }

void FnKeySettingSheetView::handleCancel() {
    auto onCancel = onCancel_;
    reject();
    if (onCancel) onCancel();
}

void FnKeySettingSheetView::handleConfirm() {
    const int value = services_.fnKeyUsageSetting();
    if (value == 0) {
        showError_ = false;
        error_->setVisible(false);
        // The caller decides what follows; the sheet leaves with the step that shows it.
        if (onConfirm_) onConfirm_();
        return;
    }
    error_->setText(errorText(value));
    showError_ = true;
    error_->setVisible(true);
}

QString FnKeySettingSheetView::errorMessage() const { return error_->text(); }

QString FnKeySettingSheetView::instructionText() const {
    // The one inline image is the globe key's symbol.
    return QTextDocumentFragment::fromHtml(instruction_->text())
        .toPlainText()
        .replace(QChar(QChar::ObjectReplacementCharacter), kGlobe);
}

}  // namespace zd
