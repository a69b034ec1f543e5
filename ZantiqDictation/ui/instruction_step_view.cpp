#include "ui/instruction_step_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace zd {

namespace {
// The white symbol on an accent-coloured disc, 32 x 32, at the screen's pixel ratio.
QPixmap symbolDisc(const QString& name, qreal dpr) {
    const int side = Theme::px(32);
    const int symbol = Theme::px(16);
    QPixmap disc(QSize(side, side) * dpr);
    disc.setDevicePixelRatio(dpr);
    disc.fill(Qt::transparent);
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(Theme::Role::accent));
    p.drawEllipse(QRectF(0, 0, side, side));
    p.drawPixmap((side - symbol) / 2, (side - symbol) / 2,
                 SymbolIcon::pixmap(name, Theme::color(Theme::Role::onAccent), symbol, dpr));
    return disc;
}
}  // namespace

InstructionStepView::InstructionStepView(const QString& number, QWidget* title, const QString& description,
                                         const QString& systemImage, bool showHotkeyBadge, QWidget* parent)
    : QWidget(parent), number_(number), title_(title), systemImage_(systemImage), showHotkeyBadge_(showHotkeyBadge) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Theme::px(12), Theme::px(6), Theme::px(12), Theme::px(6));
    row->setSpacing(Theme::px(12));
    auto* disc = new QLabel(this);
    disc->setFixedSize(Theme::px(32), Theme::px(32));
    disc->setPixmap(symbolDisc(systemImage, devicePixelRatio()));
    row->addWidget(disc, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(Theme::px(4));
    title_->setParent(this);
    title_->setFont(Theme::systemFont(14, QFont::DemiBold));
    // A plain title wraps like the description: a long one ("Click Where You Want the Draft to
    // Appear") in a large font would otherwise make the whole list wider than a small screen.
    if (auto* label = qobject_cast<QLabel*>(title_)) label->setWordWrap(true);
    column->addWidget(title_);
    description_ = new QLabel(this);
    description_->setObjectName("instructionDescription");
    description_->setTextFormat(Qt::PlainText);
    description_->setText(description);
    description_->setWordWrap(true);
    description_->setFont(Theme::systemFont(14));
    Theme::setTextColor(description_, Theme::Role::secondaryText);
    column->addWidget(description_);
    row->addLayout(column, 1);
}

QString InstructionStepView::description() const { return description_->text(); }

}  // namespace zd
