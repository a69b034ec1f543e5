#pragma once

#include <QBitmap>
#include <QSvgRenderer>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

namespace zd {

// The logo, pulsing gently between 100 % and 105 %, drawn with its own scale.
class SplashView : public QWidget {
public:
    explicit SplashView(QWidget* parent = nullptr);
    double logoScale() const { return logoScale_; }
    QVariantAnimation& pulse() { return pulse_; }
    // The logo's silhouette at its resting size, filling `size`: set where the logo is opaque.
    QBitmap logoShape(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Draws the logo centred in `area` at `scale`.
    static void paintLogo(QPainter& painter, QSvgRenderer& logo, QRectF area, double scale);

    QSvgRenderer logo_;  // read once: the pulse repaints the logo at every frame

    double logoScale_ = 1.0;
    QVariantAnimation pulse_;
};

// The launch splash: a 480 x 480 frameless, transparent, click-through window in the middle of
// the screen that never takes the focus; shaped like the logo where no compositing manager runs.
class SplashWindowController {
public:
    SplashWindowController();
    ~SplashWindowController();
    void showWindow();
    void close();
    QWidget* window() const { return window_.get(); }
    SplashView* splashView() const { return splashView_; }

private:
    std::unique_ptr<QWidget> window_;
    SplashView* splashView_ = nullptr;
};

}  // namespace zd
