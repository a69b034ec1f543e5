#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace zd {

// A small open ring that turns once every 0.8 s while it is on screen (shown inside busy buttons).
class ButtonSpinner : public QWidget {
public:
    ButtonSpinner(const QColor& color, double size, QWidget* parent = nullptr);

    // A hidden spinner at the leading edge of `button`'s face, for a button that shows it while
    // it works (give the label room with Theme::styleProminent's `leadingRoom`).
    static ButtonSpinner* insideButton(QWidget* button, const QColor& color, double size, double leadingPoints);

    bool isAnimating() const { return isAnimating_; }
    QColor color() const { return color_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool isAnimating_ = false;
    double angle_ = 0;
    QVariantAnimation* rotation_;
};

}  // namespace zd
