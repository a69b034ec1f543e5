#include "wizard/setup_completion_view.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/named_colors.h"
#include "ui/text_style.h"
#include "ui/wizard_step_header_view.h"
#include "windows/dictation_steps_view.h"
#include "windows/edit_mode_steps_view.h"
#include "windows/smart_mode_steps_view.h"

namespace zd {

QString SetupCompletionView::rawValue(DictationMode mode) {
    switch (mode) {
        case DictationMode::dictation: return "Dictation";
        case DictationMode::smartMode: return "Smart Mode";
        case DictationMode::editMode: return "Edit Mode";
    }
    return {};
}

std::optional<SetupCompletionView::DictationMode> SetupCompletionView::fromRawValue(const QString& raw) {
    for (DictationMode mode : allCases)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

QString SetupCompletionView::cardHeader(DictationMode mode) {
    switch (mode) {
        case DictationMode::dictation: return "How to Dictate";
        case DictationMode::smartMode: return "How to Use Smart Mode";
        case DictationMode::editMode: return "How to Use Edit Mode";
    }
    return {};
}

SetupCompletionView::SetupCompletionView(DictationMode selectedMode, SetupWizardServices services, QWidget* parent)
    : WizardStepContent(parent), selectedMode_(selectedMode), services_(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The how-to steps can be taller than the window leaves them here: they scroll then.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* pageLayout = new QVBoxLayout(page);
    auto* box = new QWidget(page);
    box->setMaximumWidth(700);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // its own height, never stretched
    pageLayout->addWidget(box, 0, Qt::AlignCenter);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(new WizardStepHeaderView("You're All Set!", QString("Zantiq Dictation is ready to use"),
                                               TextStyle::font(TextStyle::largeTitle),
                                               TextStyle::font(TextStyle::title3), 8, 12, box));
    auto* modes = new QHBoxLayout;
    modes->setContentsMargins(0, 8, 0, 8);
    modes->setSpacing(8);
    modes->addStretch(1);
    for (DictationMode mode : allCases) {
        auto* button = new QPushButton(rawValue(mode), box);
        button->setFont(TextStyle::system(13, QFont::Medium));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, mode] { select(mode); });
        buttons_[static_cast<std::size_t>(mode)] = button;
        modes->addWidget(button);
    }
    modes->addStretch(1);
    column->addLayout(modes);

    auto* card = new QFrame(box);
    card->setObjectName("instructionsCard");
    card->setStyleSheet(QString("#instructionsCard { background: %1; border-radius: 12px; }")
                            .arg(NamedColors::primaryLightBackground().name()));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 84));
    card->setGraphicsEffect(shadow);
    card_ = new QVBoxLayout(card);
    card_->setContentsMargins(16, 16, 16, 16);
    card_->setSpacing(12);
    cardHeader_ = new QLabel(card);
    cardHeader_->setFont(TextStyle::font(TextStyle::headline));
    cardHeader_->setAlignment(Qt::AlignHCenter);
    card_->addWidget(cardHeader_);
    column->addWidget(card);

    auto* note = new QLabel(tr("Click 'Finish' below to start using Zantiq Dictation"), box);
    note->setFont(TextStyle::font(TextStyle::callout));
    note->setAlignment(Qt::AlignHCenter);
    note->setWordWrap(true);
    note->setContentsMargins(0, 12, 0, 0);
    QPalette p = note->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    note->setPalette(p);
    column->addWidget(note);
    render();
}

void SetupCompletionView::select(DictationMode mode) {
    selectedMode_ = mode;
    render();
}

QString SetupCompletionView::shownCardHeader() const { return cardHeader_->text(); }

void SetupCompletionView::render() {
    const QString accent = NamedColors::accentColor().name();
    for (DictationMode mode : allCases) {
        const bool selected = mode == selectedMode_;
        QPushButton* button = buttons_[static_cast<std::size_t>(mode)];
        button->setProperty("selected", selected);
        button->setStyleSheet(selected ? QString("QPushButton { color: white; background: %1; border: none;"
                                                 " border-radius: 15px; padding: 8px 16px; }")
                                             .arg(accent)
                                       : QString("QPushButton { color: %1; background: rgba(59, 111, 245, 0.1);"
                                                 " border: 1px solid %1; border-radius: 15px; padding: 8px 16px; }")
                                             .arg(accent));
    }
    cardHeader_->setText(cardHeader(selectedMode_));
    if (shownMode_ == selectedMode_) return;
    shownMode_ = selectedMode_;
    if (stepsView_) {
        card_->removeWidget(stepsView_);
        stepsView_->hide();
        stepsView_->deleteLater();
    }
    switch (selectedMode_) {
        case DictationMode::dictation: stepsView_ = new DictationStepsView(services_.hotkeyService); break;
        case DictationMode::smartMode: stepsView_ = new SmartModeStepsView(services_.hotkeyService); break;
        case DictationMode::editMode: stepsView_ = new EditModeStepsView(services_.hotkeyService); break;
    }
    card_->addWidget(stepsView_);
}

}  // namespace zd
