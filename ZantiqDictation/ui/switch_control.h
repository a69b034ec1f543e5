#pragma once

#include <QCheckBox>

class QVariantAnimation;

namespace zd {

// An on/off switch: a rounded track, accent-filled when on, with a knob that slides to the side of
// the state. It is a check box underneath (toggled, checked, keyboard and accessibility), drawn
// as a switch and without a label.
class SwitchControl : public QCheckBox {
public:
    explicit SwitchControl(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void slide();
    double position_ = 0;  // 0 off, 1 on
    QVariantAnimation* animation_;
};

}  // namespace zd
