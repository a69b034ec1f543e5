#include "wizard/setup_completion_view.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ui/centered.h"
#include "ui/theme.h"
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
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QWidget(page);
    // As wide as the page allows up to 700, whatever the mode shows, so the width never jumps
    // between modes; its own height, never stretched (the page's spacers take what is left, and
    // it scrolls only past 550). That height is the one its width needs: a box held to the height
    // it has at its preferred width would cut the texts that take more lines on a small screen.
    box->setMaximumWidth(Theme::px(700));
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addCentered(pageLayout, box);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    // Spaced tightly enough that the steps of every mode fit the window without scrolling, also in
    // a font whose lines are taller than its size says (Noto Sans's are a sixth taller than
    // DejaVu Sans's).
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(Theme::px(16), Theme::px(8), Theme::px(16), Theme::px(8));
    column->setSpacing(Theme::px(8));
    column->addWidget(new WizardStepHeaderView("You're All Set!", QString("Zantiq Dictation is ready to use"),
                                               Theme::font(TextStyle::largeTitle),
                                               Theme::font(TextStyle::title3), 8, 12, box));
    auto* modes = new QHBoxLayout;
    modes->setContentsMargins(0, Theme::px(4), 0, Theme::px(4));
    modes->setSpacing(Theme::px(8));
    modes->addStretch(1);
    for (DictationMode mode : allCases) {
        auto* button = new QPushButton(rawValue(mode), box);
        button->setFont(Theme::systemFont(13, QFont::Medium));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, mode] { select(mode); });
        buttons_[static_cast<std::size_t>(mode)] = button;
        modes->addWidget(button);
    }
    modes->addStretch(1);
    column->addLayout(modes);

    auto* card = new QFrame(box);
    card->setObjectName("instructionsCard");
    card->setStyleSheet(QString("#instructionsCard { background: %1; border-radius: %2px; }")
                            .arg(Theme::css(Theme::Role::primaryLightBackground))
                            .arg(Theme::px(12)));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(Theme::px(4));
    shadow->setOffset(0, 0);
    shadow->setColor(Theme::color(Theme::Role::primaryText, QPalette(Qt::white), 0.33));
    card->setGraphicsEffect(shadow);
    card_ = new QVBoxLayout(card);
    card_->setContentsMargins(Theme::px(16), Theme::px(12), Theme::px(16), Theme::px(12));
    card_->setSpacing(Theme::px(8));
    cardHeader_ = new QLabel(card);
    cardHeader_->setFont(Theme::font(TextStyle::headline));
    cardHeader_->setAlignment(Qt::AlignHCenter);
    card_->addWidget(cardHeader_);
    // The three modes' steps in one stack, which is as tall as the tallest: switching modes
    // changes what the card shows, never its height, so nothing on the page moves.
    auto* steps = new QWidget(card);
    steps_ = new QStackedLayout(steps);
    steps_->setContentsMargins(0, 0, 0, 0);
    steps_->addWidget(new DictationStepsView(services_.hotkeyService));
    steps_->addWidget(new SmartModeStepsView(services_.hotkeyService));
    steps_->addWidget(new EditModeStepsView(services_.hotkeyService));
    card_->addWidget(steps);
    column->addWidget(card);

    auto* note = new QLabel(tr("Click 'Finish' below to start using Zantiq Dictation"), box);
    note->setFont(Theme::font(TextStyle::callout));
    note->setAlignment(Qt::AlignHCenter);
    note->setWordWrap(true);
    note->setContentsMargins(0, Theme::px(4), 0, 0);
    Theme::setTextColor(note, Theme::Role::secondaryText);
    column->addWidget(note);
    render();
}

void SetupCompletionView::select(DictationMode mode) {
    selectedMode_ = mode;
    render();
}

QString SetupCompletionView::shownCardHeader() const { return cardHeader_->text(); }

void SetupCompletionView::render() {
    using R = Theme::Role;
    for (DictationMode mode : allCases) {
        const bool selected = mode == selectedMode_;
        QPushButton* button = buttons_[static_cast<std::size_t>(mode)];
        button->setProperty("selected", selected);
        // A capsule: the radius is half the button's height. The outline is there in both states
        // (clear when selected) so the size does not change with the selection.
        const int capsule = (button->fontMetrics().height() + 2 * Theme::px(8) + 2) / 2;
        button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                                      " border-radius: %4px; padding: %5px %6px; }")
                                  .arg(selected ? Theme::css(R::onAccent) : Theme::css(R::accent),
                                       selected ? Theme::css(R::accent) : Theme::css(R::accent, 0.1),
                                       Theme::css(R::accent))
                                  .arg(capsule)
                                  .arg(Theme::px(8))
                                  .arg(Theme::px(16)));
    }
    cardHeader_->setText(cardHeader(selectedMode_));
    steps_->setCurrentIndex(static_cast<int>(selectedMode_));
    stepsView_ = steps_->currentWidget();
}

}  // namespace zd
