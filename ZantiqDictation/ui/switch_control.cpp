/*
 * Draws a check box as a sliding switch. `position_` runs from 0 (off) to 1 (on) and sets both the
 * track's colour and the knob's place in paintEvent. Every change of checked state, whether by
 * click, setChecked or toggled, ends in slide(), which animates `position_` towards the new state
 * over 120 ms and repaints at each step.
 */
#include "ui/switch_control.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QVariantAnimation>

#include "ui/theme.h"

namespace zd {

SwitchControl::SwitchControl(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(120);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        position_ = v.toDouble();
        update();
    });
    // One change can reach slide() through this signal and through checkStateSet or
    // nextCheckState. The second call finds the animation already running towards the same end and
    // returns.
    connect(this, &QCheckBox::toggled, this, [this] { slide(); });
}

QSize SwitchControl::sizeHint() const { return {Theme::px(38), Theme::px(22)}; }

// Any point of the widget's rect toggles it, not only an indicator area.
bool SwitchControl::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void SwitchControl::checkStateSet() {
    QCheckBox::checkStateSet();
    slide();
}

void SwitchControl::nextCheckState() {
    QCheckBox::nextCheckState();
    slide();
}

void SwitchControl::slide() {
    const double target = isChecked() ? 1.0 : 0.0;
    if (!isVisible()) {
        // Nothing to watch: take the state at once.
        animation_->stop();
        position_ = target;
        update();
        return;
    }
    // A repeated call with the same target keeps the running slide. A reversal mid-slide restarts
    // from the knob's current `position_`, so it never jumps.
    if (animation_->state() == QAbstractAnimation::Running && animation_->endValue().toDouble() == target) return;
    animation_->stop();
    animation_->setStartValue(position_);
    animation_->setEndValue(target);
    animation_->start();
}

void SwitchControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF hint = sizeHint();
    // The track keeps its hinted size and is centred when the widget is given more room.
    const QRectF track(QPointF((width() - hint.width()) / 2.0, (height() - hint.height()) / 2.0), hint);
    const double radius = track.height() / 2.0;
    const QColor off = Theme::color(Theme::Role::gray, palette(), 0.35);
    const QColor on = Theme::color(Theme::Role::accent, palette());
    QColor fill;
    // Each channel, alpha included, blends linearly; at `position_` 0.5 the fill is halfway
    // between the faded gray and the accent.
    fill.setRgbF(off.redF() + (on.redF() - off.redF()) * position_, off.greenF() + (on.greenF() - off.greenF()) * position_,
                 off.blueF() + (on.blueF() - off.blueF()) * position_,
                 off.alphaF() + (on.alphaF() - off.alphaF()) * position_);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.45f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);

    const double inset = Theme::px(2);
    const double knob = track.height() - 2 * inset;
    // The knob's travel is the track width minus the knob and both insets. At scale 1 (38x22,
    // inset 2, knob 18) x runs from left+2 to left+18.
    const double x = track.left() + inset + (track.width() - knob - 2 * inset) * position_;
    p.setBrush(Theme::color(Theme::Role::onAccent, palette(), isEnabled() ? 1.0 : 0.8));
    p.setPen(QPen(Theme::color(Theme::Role::gray, palette(), 0.3), 0.5));
    p.drawEllipse(QRectF(x, track.top() + inset, knob, knob));

    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::color(Theme::Role::accent, palette(), 0.5), 2));
        // The focus ring sits 1.5 pixels outside the track, with its radius grown by the same
        // amount.
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

}  // namespace zd
