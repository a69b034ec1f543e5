#pragma once

#include <QWidget>
#include <optional>

class QVariantAnimation;

namespace zd {

// A loading placeholder: a softly shaded rounded bar with a highlight sweeping across it.
class SkeletonView : public QWidget {
public:
    // No width: the placeholder takes the width its parent offers.
    SkeletonView(std::optional<double> width, double height, double cornerRadius, QWidget* parent = nullptr);

    bool isAnimating() const { return isAnimating_; }
    double cornerRadius() const { return cornerRadius_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double cornerRadius_;
    bool isAnimating_ = false;
    double offset_ = -200;
    QVariantAnimation* shimmer_;
};

}  // namespace zd
