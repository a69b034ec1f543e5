#include "ui/hotkey_badge_view.h"

#include <QPointer>

#include "engine/hotkey_service.h"
#include "shell/named_colors.h"
#include "ui/text_style.h"

namespace zd {

HotkeyBadgeView::HotkeyBadgeView(const QString& hotkeyRepresentation, std::optional<QString> customHotkey,
                                 std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : QLabel(parent),
      hotkeyRepresentation_(hotkeyRepresentation),
      customHotkey_(std::move(customHotkey)),
      hotkeyService_(std::move(hotkeyService)) {
    setObjectName("hotkeyBadge");
    setTextFormat(Qt::PlainText);
    setFont(TextStyle::system(12, QFont::Medium));
    const QColor tint = NamedColors::accentColorSecondary();
    setStyleSheet(QString("QLabel { color: %1; background: rgba(%2, %3, %4, 0.1); border-radius: 4px;"
                          " padding: 2px 4px; }")
                      .arg(tint.name())
                      .arg(tint.red())
                      .arg(tint.green())
                      .arg(tint.blue()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refreshText();
}

HotkeyBadgeView::~HotkeyBadgeView() { stopObserving(); }

void HotkeyBadgeView::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    updateHotkeyRepresentation();
    if (customHotkey_ || observer_) return;
    QPointer<HotkeyBadgeView> self(this);
    observer_ = NotificationCenter::defaultCenter().addObserver(
        HotkeyService::recordingHotkeyDidChange, DispatchQueue::main(), [self](const Notification&) {
            if (self) self->updateHotkeyRepresentation();
        });
}

void HotkeyBadgeView::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    stopObserving();
}

void HotkeyBadgeView::stopObserving() {
    if (observer_) NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_.reset();
}

void HotkeyBadgeView::updateHotkeyRepresentation() {
    if (customHotkey_) return;
    if (!hotkeyService_) hotkeyService_ = HotkeyService::shared();
    if (auto preset = hotkeyService_->getRecordingHotkeyPreset())
        hotkeyRepresentation_ = QString::fromStdString(HotkeyService::getHotkeyRepresentation(*preset));
    else
        hotkeyRepresentation_ = "Not Set";
    refreshText();
}

void HotkeyBadgeView::refreshText() { setText(customHotkey_ ? *customHotkey_ : hotkeyRepresentation_); }

}  // namespace zd
