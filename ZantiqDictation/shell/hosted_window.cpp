#include "shell/hosted_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "shell/named_colors.h"
#include "ui/theme.h"
#include "viewmodels/observable_object.h"

namespace zd {

HostedWindow::HostedWindow(const QString& title, QSize points, bool resizable, bool floats)
    : QWidget(nullptr, Qt::Window) {
    // A larger desktop font makes the content larger: the window grows with it, never beyond the
    // screen with room for the window manager's title bar and borders (the content then scrolls):
    // on a small or scaled screen the title bar stays within reach.
    const QSize size = Theme::windowSize(points);
    setWindowTitle(title);
    // A tiling compositor would squeeze a resizable window into a column of its layout: there
    // every window of the program floats at its own size, as a dialog does.
    if (floats) setWindowFlag(Qt::Dialog, true);
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(size);
    if (resizable) setMinimumSize(size);
    else setFixedSize(size);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, NamedColors::primaryLightBackground());
    setPalette(palette);
    setAutoFillBackground(true);
    content_ = new QLabel(this);
    content_->setAlignment(Qt::AlignCenter);
    content_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(content_);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
        // Windows of the same size would open exactly over one another (help over preferences
        // over the wizard): each steps down and to the right of one already standing there.
        const int step = Theme::px(28);
        auto taken = [this, step](QPoint at) {
            for (QWidget* other : QApplication::topLevelWidgets()) {
                if (other != this && other->isVisible() && dynamic_cast<HostedWindow*>(other) &&
                    (other->pos() - at).manhattanLength() < step)
                    return true;
            }
            return false;
        };
        for (int i = 0; i < 10 && taken(pos()); ++i) {
            const QPoint next = pos() + QPoint(step, step);
            if (!area.contains(QRect(next, this->size()))) break;
            move(next);
        }
    }
}

HostedWindow::~HostedWindow() = default;

void HostedWindow::host(ObservableObject& model, std::function<QString()> describe) {
    describe_ = std::move(describe);
    QPointer<HostedWindow> self(this);
    subscription_ = model.objectWillChange.sink([self](const auto&) {
        // The change is announced before it is stored: read it on a later turn.
        if (self) QMetaObject::invokeMethod(self, [self] { if (self) self->refresh(); }, Qt::QueuedConnection);
    });
    refresh();
}

void HostedWindow::setContentWidget(QWidget* widget) {
    subscription_.cancel();
    describe_ = nullptr;
    content_->hide();
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->addWidget(widget);
}

void HostedWindow::refresh() {
    if (describe_) content_->setText(describe_());
}

void HostedWindow::setCloseButtonEnabled(bool enabled) {
    closeEnabled_ = enabled;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowCloseButtonHint, enabled);
    changeWindowFlags(flags);
}

void HostedWindow::setWindowType(Qt::WindowType type) {
    changeWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | type);
}

void HostedWindow::changeWindowFlags(Qt::WindowFlags flags) {
    if (windowFlags() == flags) return;
    if (QWindow* handle = windowHandle()) {
        // setWindowFlags() would withdraw a shown window and map it again: the user sees it
        // vanish, its content takes that for leaving the screen, and a window manager that has
        // yet to carry out its map may drop it. The existing window takes the new flags instead.
        overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void HostedWindow::closeFromCode() {
    closingFromCode_ = true;
    close();
    closingFromCode_ = false;
}

void HostedWindow::bringToFront() {
    QWindow* handle = windowHandle();
    if (!isVisible() || isMinimized()) {
        showNormal();
    } else if (!awaitingMap_ && handle && !handle->isExposed()) {
        hide();
        showNormal();
    }
    raise();
    activateWindow();  // the platform holds it back until the window is mapped
}

void HostedWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    QWindow* handle = windowHandle();
    awaitingMap_ = handle && !handle->isExposed();
    if (handle) handle->installEventFilter(this);  // installing twice keeps one
}

void HostedWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) awaitingMap_ = false;
}

bool HostedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed())
        awaitingMap_ = false;
    return QWidget::eventFilter(watched, event);
}

void HostedWindow::closeEvent(QCloseEvent* event) {
    // A disabled close button means the user cannot close the window yet.
    if (!closeEnabled_ && !closingFromCode_ && event->spontaneous()) {
        event->ignore();
        return;
    }
    if (!closingFromCode_ && event->spontaneous() && closeRequest_ && !closeRequest_()) {
        event->ignore();
        return;
    }
    if (windowWillClose_) windowWillClose_();
    event->accept();
}

}  // namespace zd
