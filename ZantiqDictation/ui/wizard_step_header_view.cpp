/*
 * Builds a step header as a vertical stack of one bold title label and, only when a subtitle is
 * given, a second label below it, both created by headerLabel. Whether the subtitle label exists
 * is settled in the constructor and never changes; subtitle() and setTexts check it before
 * touching that row. The layout's bottom contents margin holds the padding, and paddingBottom
 * reads it back from there.
 */
#include "ui/wizard_step_header_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace zd {

namespace {
// Shared setup for both rows; the label gets its parent at once, so the header owns and deletes
// it.
QLabel* headerLabel(const QString& text, QFont font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // shown as given, never as markup
    label->setText(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    Theme::setTextColor(label, Theme::Role::darkNavy);
    return label;
}
}  // namespace

WizardStepHeaderView::WizardStepHeaderView(const QString& title, const std::optional<QString>& subtitle,
                                           const QFont& titleFont, const QFont& subtitleFont, double spacing,
                                           double paddingBottom, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    // The padding lives only in the bottom margin, which is why paddingBottom() can return it from
    // the layout.
    layout->setContentsMargins(0, 0, 0, Theme::px(paddingBottom));
    layout->setSpacing(Theme::px(spacing));
    // A copy, so the caller's title font is not made bold.
    QFont bold = titleFont;
    bold.setBold(true);
    title_ = headerLabel(title, bold, this);
    title_->setObjectName("headerTitle");
    layout->addWidget(title_);
    // A nullopt subtitle leaves subtitle_ null for the header's lifetime, while an empty string
    // still creates a row.
    if (subtitle) {
        subtitle_ = headerLabel(*subtitle, subtitleFont, this);
        subtitle_->setObjectName("headerSubtitle");
        layout->addWidget(subtitle_);
    }
}

QString WizardStepHeaderView::title() const { return title_->text(); }

void WizardStepHeaderView::setTexts(const QString& title, const QString& subtitle) {
    title_->setText(title);
    // Without a subtitle row, the given subtitle is dropped.
    if (subtitle_) subtitle_->setText(subtitle);
}

std::optional<QString> WizardStepHeaderView::subtitle() const {
    if (!subtitle_) return std::nullopt;
    return subtitle_->text();
}

// Returns the integer that Theme::px produced in the constructor, not the double that was passed
// in.
int WizardStepHeaderView::paddingBottom() const { return layout()->contentsMargins().bottom(); }

}  // namespace zd
