/*
 * Stacks a centred, tinted symbol above a title-and-subtitle header in one vertical layout with no
 * outer margins. The header is kept in `header_` so callers can reach it after construction.
 */
#include "ui/success_state_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/symbol_icon.h"
#include "ui/theme.h"
#include "ui/wizard_step_header_view.h"

namespace zd {

SuccessStateView::SuccessStateView(const QString& title, const QString& subtitle, const QString& iconName,
                                   const QColor& iconColor, double iconSize, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::px(20));
    auto* icon = new QLabel(this);
    icon->setObjectName("successIcon");
    // The point size is converted to pixels once. The same side then sizes both the label and its
    // pixmap, so the picture fills the label exactly.
    const int side = Theme::px(iconSize);
    icon->setFixedSize(side, side);
    icon->setPixmap(SymbolIcon::pixmap(iconName, iconColor, side));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    header_ = new WizardStepHeaderView(title, subtitle, Theme::font(TextStyle::largeTitle),
                                       Theme::font(TextStyle::title3), 20, 12, this);
    layout->addWidget(header_);
}

}  // namespace zd
