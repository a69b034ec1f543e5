#include "ui/success_state_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/symbol_icon.h"
#include "ui/text_style.h"
#include "ui/wizard_step_header_view.h"

namespace zd {

SuccessStateView::SuccessStateView(const QString& title, const QString& subtitle, const QString& iconName,
                                   const QColor& iconColor, double iconSize, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto* icon = new QLabel(this);
    icon->setObjectName("successIcon");
    const int side = static_cast<int>(iconSize);
    icon->setFixedSize(side, side);
    icon->setPixmap(SymbolIcon::pixmap(iconName, iconColor, side));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    header_ = new WizardStepHeaderView(title, subtitle, TextStyle::font(TextStyle::largeTitle),
                                       TextStyle::font(TextStyle::title3), 20, 12, this);
    layout->addWidget(header_);
}

}  // namespace zd
