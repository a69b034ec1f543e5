#include "ui/instruction_step_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "shell/named_colors.h"
#include "ui/symbol_icon.h"
#include "ui/text_style.h"

namespace zd {

namespace {
// The white symbol on an accent-coloured disc, 32 x 32, at the screen's pixel ratio.
QPixmap symbolDisc(const QString& name, qreal dpr) {
    QPixmap disc(QSize(32, 32) * dpr);
    disc.setDevicePixelRatio(dpr);
    disc.fill(Qt::transparent);
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(NamedColors::accentColor());
    p.drawEllipse(QRectF(0, 0, 32, 32));
    p.drawPixmap(8, 8, SymbolIcon::pixmap(name, Qt::white, 16, dpr));
    return disc;
}
}  // namespace

InstructionStepView::InstructionStepView(const QString& number, QWidget* title, const QString& description,
                                         const QString& systemImage, bool showHotkeyBadge, QWidget* parent)
    : QWidget(parent), number_(number), title_(title), systemImage_(systemImage), showHotkeyBadge_(showHotkeyBadge) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    auto* disc = new QLabel(this);
    disc->setFixedSize(32, 32);
    disc->setPixmap(symbolDisc(systemImage, devicePixelRatio()));
    row->addWidget(disc, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_->setParent(this);
    title_->setFont(TextStyle::system(14, QFont::DemiBold));
    column->addWidget(title_);
    description_ = new QLabel(this);
    description_->setObjectName("instructionDescription");
    description_->setTextFormat(Qt::PlainText);
    description_->setText(description);
    description_->setWordWrap(true);
    description_->setFont(TextStyle::system(14));
    QPalette p = description_->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    description_->setPalette(p);
    column->addWidget(description_);
    row->addLayout(column, 1);
}

QString InstructionStepView::description() const { return description_->text(); }

}  // namespace zd
