/*
 * Draws a spinning open ring. A looping animation writes an angle into angle_ and repaints, and
 * paintEvent draws the arc rotated by that angle. insideButton places a hidden spinner in a
 * button's own layout for the caller to show.
 */
#include "ui/button_spinner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include "ui/theme.h"

namespace zd {

ButtonSpinner::ButtonSpinner(const QColor& color, double size, QWidget* parent) : QWidget(parent), color_(color) {
    const int side = Theme::px(size);
    setFixedSize(side, side);
    rotation_ = new QVariantAnimation(this);
    rotation_->setStartValue(0.0);
    rotation_->setEndValue(360.0);
    rotation_->setDuration(800);
    // -1 loops forever, and the linear curve keeps the speed even at one turn per 800 ms.
    rotation_->setLoopCount(-1);
    rotation_->setEasingCurve(QEasingCurve::Linear);
    connect(rotation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

ButtonSpinner* ButtonSpinner::insideButton(QWidget* button, const QColor& color, double size, double leadingPoints) {
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(Theme::px(leadingPoints), 0, 0, 0);
    auto* spinner = new ButtonSpinner(color, size, button);
    // Clicks pass through to the button underneath.
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner->hide();
    row->addWidget(spinner, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return spinner;
}

void ButtonSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts on the first show only. isAnimating_ stays set afterwards, so later shows do not
    // restart the turn.
    if (!isAnimating_) {
        isAnimating_ = true;
        rotation_->start();
    }
}

void ButtonSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    QPen pen(color_, 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The radius is half the shorter side less 1, so the 2-wide pen stays inside the widget. The
    // arc starts at the top (90 × 16 sixteenths of a degree), and its negative span runs it
    // clockwise.
    const double r = qMin(width(), height()) / 2.0 - 1;
    // 70 % of the outline, as an arc.
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 90 * 16, static_cast<int>(-0.7 * 360 * 16));
}

}  // namespace zd
