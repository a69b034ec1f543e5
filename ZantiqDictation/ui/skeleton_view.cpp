/*
 * Draws a rounded grey placeholder bar with a light band sweeping across it. A looping animation
 * writes offset_ and repaints, and paintEvent draws a fixed gradient plus the band moved by that
 * offset.
 */
#include "ui/skeleton_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/theme.h"

namespace zd {

SkeletonView::SkeletonView(std::optional<double> width, double height, double cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius) {
    setFixedHeight(Theme::px(height));
    // Without a width, the bar spreads over whatever width its layout gives.
    if (width) setFixedWidth(Theme::px(*width));
    else setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    shimmer_ = new QVariantAnimation(this);
    shimmer_->setStartValue(-200.0);
    shimmer_->setEndValue(200.0);
    shimmer_->setDuration(1500);
    shimmer_->setLoopCount(-1);
    // Loops forever, easing in and out so the band slows at each end of its 1.5 s sweep.
    shimmer_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(shimmer_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        offset_ = v.toDouble();
        update();
    });
}

void SkeletonView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts on the first show only; later shows leave it running.
    if (!isAnimating_) {
        isAnimating_ = true;
        shimmer_->start();
    }
}

void SkeletonView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), cornerRadius_, cornerRadius_);
    // The clip keeps both the fill and the band inside the rounded corners.
    p.setClipPath(clip);
    // A soft grey bar: it has to stand out from the card it sits on, which has the control
    // background colour itself.
    const QColor base = Theme::color(Theme::Role::gray, palette(), 0.22);
    const QColor faded = Theme::color(Theme::Role::gray, palette(), 0.13);
    QLinearGradient fill(0, 0, width(), 0);
    fill.setColorAt(0, base);
    fill.setColorAt(0.5, faded);
    fill.setColorAt(1, base);
    p.fillRect(rect(), fill);
    // The band is the bar's own rectangle shifted by the offset. On a 100-wide bar at scale 1,
    // offset -200 puts it at -200 to -100, wholly off the left edge.
    QRectF shine = QRectF(rect()).translated(Theme::px(offset_), 0);
    QLinearGradient glow(shine.left(), 0, shine.right(), 0);
    glow.setColorAt(0, Qt::transparent);
    glow.setColorAt(0.5, Theme::color(Theme::Role::onAccent, palette(), 0.3));
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(shine, glow);
}

}  // namespace zd
