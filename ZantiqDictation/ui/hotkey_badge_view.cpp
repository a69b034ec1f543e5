/*
 * Shows a hotkey name as a small tinted tag. While the badge is on screen and has no custom text,
 * it subscribes to the service's hotkey-change announcements on the main loop and rereads the
 * preset after each one. Hiding or destroying the badge removes the subscription, so a hidden
 * badge catches up on its next show.
 */
#include "ui/hotkey_badge_view.h"

#include <QPointer>

#include "engine/hotkey_service.h"
#include "ui/theme.h"

namespace zd {

HotkeyBadgeView::HotkeyBadgeView(const QString& hotkeyRepresentation, std::optional<QString> customHotkey,
                                 std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : QLabel(parent),
      hotkeyRepresentation_(hotkeyRepresentation),
      customHotkey_(std::move(customHotkey)),
      hotkeyService_(std::move(hotkeyService)) {
    setObjectName("hotkeyBadge");
    setTextFormat(Qt::PlainText);
    setFont(Theme::systemFont(12, QFont::Medium));
    using R = Theme::Role;
    setStyleSheet(QString("QLabel { color: %1; background: %2; border-radius: %3px; padding: %4px %5px; }")
                      .arg(Theme::css(R::accentSecondary), Theme::css(R::accentSecondary, 0.1))
                      .arg(Theme::px(4))
                      .arg(Theme::px(2))
                      .arg(Theme::px(4)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Shows the given representation or the custom text until the first show rereads the service.
    refreshText();
}

HotkeyBadgeView::~HotkeyBadgeView() { stopObserving(); }

void HotkeyBadgeView::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    updateHotkeyRepresentation();
    // Without a service the badge says "Not Set" for good.
    if (customHotkey_ || observer_ || !hotkeyService_) return;
    // The callback runs later from the main loop; the guard skips it once the badge has been
    // destroyed.
    QPointer<HotkeyBadgeView> self(this);
    observer_ = hotkeyService_->bus().observe(
        HotkeyService::recordingHotkeyDidChange, TaskQueue::mainLoop(), [self](const HotkeyService::Change&) {
            if (self) self->updateHotkeyRepresentation();
        });
}

void HotkeyBadgeView::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    stopObserving();
}

void HotkeyBadgeView::stopObserving() {
    // Clearing the token lets the next show subscribe again.
    if (observer_) hotkeyService_->bus().remove(observer_);
    observer_.reset();
}

void HotkeyBadgeView::updateHotkeyRepresentation() {
    if (customHotkey_) return;
    // No service and no preset both give "Not Set".
    if (auto preset = hotkeyService_ ? hotkeyService_->getRecordingHotkeyPreset() : std::nullopt)
        hotkeyRepresentation_ = QString::fromStdString(HotkeyService::getHotkeyRepresentation(*preset));
    else
        hotkeyRepresentation_ = "Not Set";
    refreshText();
}

void HotkeyBadgeView::refreshText() { setText(customHotkey_ ? *customHotkey_ : hotkeyRepresentation_); }

}  // namespace zd
