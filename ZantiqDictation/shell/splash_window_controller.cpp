#include "shell/splash_window_controller.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "platform/compositing_manager.h"

namespace zd {

SplashView::SplashView(QWidget* parent) : QWidget(parent), logo_(QStringLiteral(":/images/Logo.svg")) {
    setAttribute(Qt::WA_TranslucentBackground);
    // 1.0 -> 1.05 in one second, back in the next, for as long as the splash is up.
    pulse_.setStartValue(1.0);
    pulse_.setKeyValueAt(0.5, 1.05);
    pulse_.setEndValue(1.0);
    pulse_.setDuration(2000);
    pulse_.setLoopCount(-1);
    QEasingCurve curve(QEasingCurve::InOutSine);
    pulse_.setEasingCurve(curve);
    connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        logoScale_ = v.toDouble();
        update();
    });
}

void SplashView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (pulse_.state() != QAbstractAnimation::Running) pulse_.start();
}

void SplashView::paintLogo(QPainter& painter, QSvgRenderer& logo, QRectF area, double scale) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF frame(0, 0, 480, 480);
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.translate(-frame.center());
    // Fill the 480 x 480 frame, keeping the aspect ratio.
    QSizeF size = logo.defaultSize();
    if (size.isEmpty()) size = frame.size();
    size.scale(frame.size(), Qt::KeepAspectRatioByExpanding);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(frame.center());
    painter.setClipRect(frame);
    logo.render(&painter, target);
}

QBitmap SplashView::logoShape(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintLogo(painter, logo_, QRectF(QPointF(0, 0), QSizeF(size)), 1.0);
    painter.end();
    return QBitmap::fromImage(image.createAlphaMask());
}

void SplashView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLogo(painter, logo_, QRectF(rect()), logoScale_);
}

SplashWindowController::SplashWindowController() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint |
                                                     Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                                                     Qt::WindowTransparentForInput);
    window_->setObjectName("SplashWindow");
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setFixedSize(480, 480);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    // Without a compositing manager the transparent corners would show black: the window then
    // takes the logo's rounded shape, so the desktop shows at its corners as it does with one.
    // The pulse only ever grows the logo, which still covers the whole shape.
    splashView_ = new SplashView(window_.get());
    if (!CompositingManager::isRunning()) window_->setMask(splashView_->logoShape(window_->size()));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splashView_);
}

SplashWindowController::~SplashWindowController() = default;

void SplashWindowController::showWindow() { window_->show(); }

void SplashWindowController::close() {
    splashView_->pulse().stop();
    window_->close();
}

}  // namespace zd
