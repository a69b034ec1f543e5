#pragma once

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
    // Without a compositing manager the transparent corners would show black: the view then
    // fills its whole rectangle with the window background first.
    void setPaintsOwnBackground(bool paints) { paintsOwnBackground_ = paints; update(); }
    bool paintsOwnBackground() const { return paintsOwnBackground_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    double logoScale_ = 1.0;
    bool paintsOwnBackground_ = false;
    QVariantAnimation pulse_;
};

// The launch splash: a 480 x 480 frameless, transparent, click-through window in the middle of
// the screen that never takes the focus; opaque where no compositing manager runs.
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
