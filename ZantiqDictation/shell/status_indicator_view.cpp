#include "shell/status_indicator_view.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "engine/context_service.h"
#include "platform/accessible.h"
#include "engine/hotkey_service.h"
#include "platform/key_map.h"
#include "platform/linux/qt/qt_thread_task.h"
#include "runtime/task_queue.h"
#include "shell/adaptive_bar_visualizer.h"
#include "shell/named_colors.h"
#include "ui/symbol_icon.h"
#include "ui/eliding_label.h"
#include "ui/theme.h"
#include "viewmodels/status_indicator_view_model.h"

namespace zd {

namespace {

// What a badge's frame adds to its text's width: a 1-pixel border and 4 pixels of padding each side.
constexpr int kBadgeChrome = 10;

QLabel* badge(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QString("QLabel { border: 1px solid %1; border-radius: 4px; padding: 0 4px; }")
                             .arg(Theme::css(Theme::Role::gray, 0.6)));
    return label;
}

// The indicator's texts: the row's font, in the panel's text colour.
void styleIndicatorText(QLabel* label, const QFont& font) {
    label->setFont(font);
    Theme::setTextColor(label, NamedColors::darkNavy());
}

// The host as written in the address: after "//", without user information and port.
QString rawHost(const QString& address) {
    const int start = address.indexOf("//");
    if (start < 0) return {};
    QString authority = address.mid(start + 2);
    const int end = authority.indexOf(QRegularExpression("[/?#]"));
    if (end >= 0) authority.truncate(end);
    if (const int at = authority.lastIndexOf('@'); at >= 0) authority = authority.mid(at + 1);
    if (authority.startsWith('[')) return {};
    if (const int colon = authority.indexOf(':'); colon >= 0) authority.truncate(colon);
    return authority;
}

}  // namespace

std::optional<std::string> StatusIndicatorView::siteName(const std::string& pageURL) {
    const QUrl url(QString::fromStdString(pageURL), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) return std::nullopt;
    // QUrl lower-cases the host; the label keeps the page's own spelling.
    if (const QString raw = rawHost(QString::fromStdString(pageURL)); raw.compare(host, Qt::CaseInsensitive) == 0)
        host = raw;
    const QStringList parts = host.split('.');
    // An address (192.168.0.10) names no site by its last two numbers: it is shown whole.
    const bool address = std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        bool number = false;
        part.toUInt(&number);
        return number;
    });
    if (address) return host.toStdString();
    if (parts.size() < 2) {
        // Capitalised: the first letter of each word upper case, the rest lower case.
        QString out = host.toLower();
        bool start = true;
        for (auto& ch : out) {
            if (start && ch.isLetter()) ch = ch.toUpper();
            start = !ch.isLetterOrNumber();
        }
        return out.toStdString();
    }
    QString tail = parts[parts.size() - 2] + "." + parts[parts.size() - 1];
    if (!tail.isEmpty()) tail[0] = tail[0].toUpper();
    return tail.toStdString();
}

StatusIndicatorView::StatusIndicatorView(std::shared_ptr<ContextServiceProtocol> contextService,
                                         std::shared_ptr<StatusIndicatorViewModel> viewModel, QWidget* parent,
                                         std::shared_ptr<AccessibilityBackend> focusEvents,
                                         std::shared_ptr<HotkeyService> hotkeys)
    : QWidget(parent),
      contextService_(std::move(contextService)),
      viewModel_(std::move(viewModel)),
      focusEvents_(std::move(focusEvents)),
      hotkeys_(std::move(hotkeys)),
      focusRelay_(std::make_shared<FocusRelay>(this)) {
    focusSettle_.setSingleShot(true);
    focusSettle_.setInterval(focusSettleMs);
    connect(&focusSettle_, &QTimer::timeout, this, [this] { refreshApplication(); });
    setAttribute(Qt::WA_TranslucentBackground);
    const QSize base = Theme::windowSize(QSize(400, 120));
    setFixedSize(base);

    QVBoxLayout* column = buildPanel(base);
    column->addWidget(buildRow());
    subscribeToViewModel();
    rebuild();
}

QVBoxLayout* StatusIndicatorView::buildPanel(QSize size) {
    panel_ = new QWidget(this);
    panel_->setGeometry(0, 0, size.width(), size.height());
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(10, 5, 10, 5);
    column->setSpacing(0);
    visualizer_ = new AdaptiveBarVisualizer(viewModel_->frequencyMagnitudes.get(), viewModel_->sensitivity.get(),
                                            viewModel_->barCount.get(), 40, NamedColors::accentColor(),
                                            viewModel_->currentState.get(), panel_);
    visualizer_->setMaximumHeight(80);
    visualizer_->setBackgroundColor(NamedColors::primaryLightBackground());
    column->addStretch(1);
    column->addWidget(visualizer_, 4);
    column->addStretch(1);
    return column;
}

QWidget* StatusIndicatorView::buildRow() {
    auto* row = new QWidget(panel_);
    auto* rowLayout = row_ = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 0, 16, 10);
    rowLayout->setSpacing(10);
    QFont font = Theme::systemFont(12);
    appIcon_ = new QLabel(row);
    appIcon_->setFixedSize(Theme::px(16), Theme::px(16));  // grows with the font, as the name beside it
    appIcon_->setScaledContents(true);
    appName_ = new ElidingLabel(row);
    styleIndicatorText(appName_, font);
    appName_->setMinimumWidth(0);
    appName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rowLayout->addWidget(appIcon_);
    rowLayout->addWidget(appName_, 1);
    rowLayout->addWidget(buildStatusGroup(row, font));
    return row;
}

QWidget* StatusIndicatorView::buildStatusGroup(QWidget* row, const QFont& font) {
    auto* status = status_ = new QWidget(row);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    phase_ = new QLabel(status);
    styleIndicatorText(phase_, font);
    hotkeyBadge_ = badge({}, status);
    hotkeyBadge_->setFont(font);
    divider_ = new QWidget(status);
    divider_->setFixedSize(1, 12);
    divider_->setStyleSheet(QString("background: %1;").arg(Theme::css(Theme::Role::gray, 0.6)));
    cancel_ = new QLabel(tr("Cancel"), status);
    styleIndicatorText(cancel_, font);
    escBadge_ = badge("esc", status);
    escBadge_->setFont(font);
    for (QWidget* w : {static_cast<QWidget*>(phase_), static_cast<QWidget*>(hotkeyBadge_), divider_,
                       static_cast<QWidget*>(cancel_), static_cast<QWidget*>(escBadge_)})
        statusLayout->addWidget(w);
    status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return status;
}

void StatusIndicatorView::subscribeToViewModel() {
    QPointer<StatusIndicatorView> self(this);
    // Changes are announced before the new value is stored: the view reads them on a later turn of
    // the main loop. (The view model changes on the main thread; the queued hop is for any other.)
    auto later = [self](const auto&) {
        if (!self) return;
        if (QThread::currentThread() == self->thread()) self->scheduleRebuild();
        else QMetaObject::invokeMethod(self, [self] { if (self) self->scheduleRebuild(); }, Qt::QueuedConnection);
    };
    subscriptions_.push_back(viewModel_->currentState.onChange(later));
    subscriptions_.push_back(viewModel_->waitingForService.onChange(later));
    subscriptions_.push_back(viewModel_->waitingForMicrophone.onChange(later));
    subscriptions_.push_back(viewModel_->barCount.onChange(later));
    subscriptions_.push_back(viewModel_->sensitivity.onChange(later));
    // A new spectrum comes with its bars: they are given to the visualizer at once, which paints
    // them at the next turn of the loop. The level is not shown; the bars were computed against it.
    subscriptions_.push_back(viewModel_->frequencyMagnitudes.onChange([self, later](const std::vector<float>& bars) {
        if (self && QThread::currentThread() == self->thread() && !self->rebuildQueued_ &&
            self->shownState_ == self->viewModel_->currentState.get())
            self->drawBars(bars);
        else
            later(bars);
    }));
}

StatusIndicatorView::~StatusIndicatorView() {
    std::lock_guard lock(focusRelay_->mutex);
    focusRelay_->view = nullptr;
}

bool StatusIndicatorView::event(QEvent* event) { return runQtThreadTask(event) || QWidget::event(event); }

void StatusIndicatorView::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        rebuildQueued_ = false;
        followViewModel();
    }, Qt::QueuedConnection);
}

void StatusIndicatorView::followViewModel() {
    if (shownState_ != viewModel_->currentState.get() || shownWaiting_ != viewModel_->waitingForService.get() ||
        shownMicrophoneWait_ != viewModel_->waitingForMicrophone.get()) {
        rebuild();
        return;
    }
    // Same phase: only the bars change.
    drawBars(viewModel_->frequencyMagnitudes.get());
}

void StatusIndicatorView::drawBars(std::vector<float> bars) {
    visualizer_->setInputs(std::move(bars), viewModel_->sensitivity.get(), viewModel_->barCount.get(),
                           viewModel_->currentState.get());
}

void StatusIndicatorView::followFocus(bool observe) {
    if (!observe) {
        focusObservation_.reset();
        focusSettle_.stop();
        return;
    }
    if (focusObservation_ || !focusEvents_) return;
    // Several events come for one move: the application is read once they have settled. The
    // events come on the backend's thread; the task travels to the main thread marked as handed
    // over, as a posted task of the view's own.
    focusObservation_ = focusEvents_->observeFocusChanges([relay = focusRelay_] {
        std::lock_guard lock(relay->mutex);
        if (!relay->view) return;
        StatusIndicatorView* view = relay->view;
        postQtThreadTask(view, [view] {
            if (view->shownState_ != StatusState::none && !view->focusSettle_.isActive()) view->focusSettle_.start();
        });
    });
}

void StatusIndicatorView::rebuild() {
    const StatusState state = viewModel_->currentState.get();
    const bool starting = !shownState_ || *shownState_ == StatusState::none;
    shownState_ = state;
    shownWaiting_ = viewModel_->waitingForService.get();
    shownMicrophoneWait_ = viewModel_->waitingForMicrophone.get();
    drawBars(viewModel_->frequencyMagnitudes.get());
    if (state == StatusState::none) {
        followFocus(false);
        panel_->hide();
        update();
        return;
    }
    // Read once when the dictation starts; later the focus events say when to read it again.
    if (starting) {
        followFocus(true);
        refreshApplication();
    }

    const bool recording = state == StatusState::recording;
    phase_->setText(recording ? (shownMicrophoneWait_ ? tr("Waiting for the microphone...") : tr("Stop Recording"))
                    : state == StatusState::transcribing ? tr("Transcribing...")
                    : viewModel_->waitingForService.get() ? tr("Waiting for the service...")
                                                          : tr("Processing..."));
    if (recording) {
        const auto preset = recordingHotkey();
        hotkeyBadge_->setText(QString::fromStdString(
            HotkeyService::getHotkeyRepresentation(preset.value_or(HotkeyPreset(KeyMap::keyCodeFn, 0)))));
    }
    hotkeyBadge_->setVisible(recording);
    divider_->setVisible(recording);
    if (const QSize size = preferredSize(); size != this->size()) {
        setFixedSize(size);
        panel_->setGeometry(QRect(QPoint(0, 0), size));
    }
    panel_->show();
    update();
}

void StatusIndicatorView::refreshApplication() {
    // The front application and its page as they are now. Reading them asks other programs (the
    // accessibility tree), so it is done on a worker; the answer is shown when it comes, unless a
    // later read was started meanwhile.
    const int read = ++applicationReads_;
    QPointer<StatusIndicatorView> self(this);
    auto context = contextService_;
    TaskQueue::workerPool()->post([self, context, read] {
        std::optional<std::string> name;
        std::optional<AppIcon> icon;
        std::optional<std::string> site;
        std::optional<AccessibleRect> caret;
        if (context) {
            icon = context->getAppIcon();
            const AccessiblePtr focused = context->getFocusedUIElement();
            name = context->getAppLocalizedName();
            if (focused) {
                if (auto frame = focused->propertyValue(AccessibleProperty::caretFrame);
                    frame && std::holds_alternative<AccessibleRect>(*frame))
                    caret = std::get<AccessibleRect>(*frame);
                if (auto web = context->getWebContext(focused); web && web->is_object() && !web->empty()) {
                    if (auto it = web->find("PageURL"); it != web->end() && it->is_string())
                        site = siteName(it->get<std::string>());
                }
            }
        }
        TaskQueue::mainLoop()->post([self, read, name, icon, site, caret] {
            if (!self || read != self->applicationReads_) return;
            self->showApplication(name, icon, site);
            if (caret && self->onCaretFrame) self->onCaretFrame(*caret);
        });
    });
}

void StatusIndicatorView::showApplication(const std::optional<std::string>& name, const std::optional<AppIcon>& icon,
                                          const std::optional<std::string>& site) {
    const QIcon appIcon = icon && !icon->name.empty() ? QIcon::fromTheme(QString::fromStdString(icon->name)) : QIcon();
    appIcon_->setPixmap(appIcon.isNull() ? SymbolIcon::pixmap("app.fill", NamedColors::darkNavy(), 16, devicePixelRatio())
                                         : appIcon.pixmap(QSize(16, 16), devicePixelRatio()));
    const QString label = QString::fromStdString(site ? *site : name.value_or("Unknown"));
    // Shortened at drawing time, to the width the row gives the name then.
    appName_->setText(label);
    appName_->setToolTip(label);
    appName_->setProperty("fullText", label);
}

std::optional<HotkeyPreset> StatusIndicatorView::recordingHotkey() const {
    return hotkeys_ ? hotkeys_->getRecordingHotkeyPreset() : std::nullopt;
}

QSize StatusIndicatorView::preferredSize() const {
    QSize size = Theme::windowSize(QSize(400, 120));
    // The widest status is a recording's, with the hotkey's badge: measured with that badge's text
    // whatever is shown now. The name keeps room for about fourteen characters beside it, and for
    // this program's own name (its windows are dictated into too).
    const auto preset = recordingHotkey();
    const QString hotkey = QString::fromStdString(
        HotkeyService::getHotkeyRepresentation(preset.value_or(HotkeyPreset(KeyMap::keyCodeFn, 0))));
    const QFontMetrics text(phase_->font());
    const QFontMetrics key(hotkeyBadge_->font());
    const int spacing = status_->layout()->spacing();
    // While recording, the row's own measure is exact (labels take a little more than their text).
    const int status = std::max(text.horizontalAdvance(tr("Stop Recording")) + spacing + key.horizontalAdvance(hotkey) +
                                    kBadgeChrome + spacing + divider_->width() + spacing +
                                    cancel_->sizeHint().width() + spacing + escBadge_->sizeHint().width(),
                                status_->sizeHint().width());
    const QMargins row = row_->contentsMargins();
    const QMargins column = panel_->layout()->contentsMargins();
    const int needed = column.left() + column.right() + row.left() + row.right() + appIcon_->width() +
                       row_->spacing() +
                       std::max(text.averageCharWidth() * 14,
                                static_cast<int>(std::ceil(QFontMetricsF(appName_->font()).horizontalAdvance("Zantiq Dictation"))) + 1) +
                       row_->spacing() + status;
    size.setWidth(std::max(size.width(), needed));
    return size;
}

QString StatusIndicatorView::applicationLabel() const { return appName_->property("fullText").toString(); }

QStringList StatusIndicatorView::statusTexts() const {
    if (!panel_->isVisible() && viewModel_->currentState.get() == StatusState::none) return {};
    QStringList out{phase_->text()};
    if (!hotkeyBadge_->isHidden()) out << hotkeyBadge_->text() << "|";
    out << cancel_->text() << escBadge_->text();
    return out;
}

void StatusIndicatorView::setPaintsOwnBackground(bool paints) {
    if (paints == paintsOwnBackground_) return;
    paintsOwnBackground_ = paints;
    update();
}

void StatusIndicatorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The bars' background follows the panel's colour, which follows the desktop's scheme.
    if (visualizer_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        visualizer_->setBackgroundColor(NamedColors::primaryLightBackground());
}

void StatusIndicatorView::paintEvent(QPaintEvent*) {
    if (panel_->isHidden()) return;  // fully transparent while idle
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, !paintsOwnBackground_);
    QPainterPath shape;
    const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (paintsOwnBackground_) {
        painter.fillRect(rect(), NamedColors::primaryLightBackground());
        shape.addRect(edge);
    } else {
        shape.addRoundedRect(edge, 10, 10);
    }
    painter.fillPath(shape, NamedColors::primaryLightBackground());
    const QColor border = Theme::color(Theme::Role::gray, 0.4);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
}

}  // namespace zd
