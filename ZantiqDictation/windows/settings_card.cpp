/*
 * Paints a settings card's rounded, outlined background itself in paintEvent, while a padded
 * vertical layout holds the card's content. setColors replaces invalid colours with theme defaults
 * and repaints.
 */
#include "windows/settings_card.h"

#include <QPainter>
#include <QPainterPath>

#include "windows/view_style.h"

namespace zd {

SettingsCard::SettingsCard(QColor fill, QColor line, int spacing, QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(Theme::px(16), Theme::px(16), Theme::px(16), Theme::px(16));
    layout_->setSpacing(spacing);
    setColors(fill, line);
}

void SettingsCard::setColors(QColor fill, QColor line) {
    fill_ = fill.isValid() ? fill : Theme::color(Theme::Role::controlBackground);
    line_ = line.isValid() ? line : Theme::color(Theme::Role::separator);
    update();
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by a quarter pixel so that the half-pixel outline, which is centred on the path, stays
    // inside the widget's rectangle instead of being clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    painter.fillPath(path, fill_);
    painter.setPen(QPen(line_, 0.5));
    painter.drawPath(path);
}

}  // namespace zd
