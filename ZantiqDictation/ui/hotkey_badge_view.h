#pragma once

#include <QLabel>
#include <memory>
#include <optional>

#include "runtime/event_bus.h"

namespace zd {

class HotkeyService;

// A small tinted tag naming a hotkey: a fixed text, or (without one) the current recording hotkey,
// read when the badge comes on screen and again after every change the service announces while it
// is shown.
class HotkeyBadgeView : public QLabel {
public:
    // Shows `customHotkey` where given; else the recording hotkey of `hotkeyService` (without a
    // service, "Not Set").
    HotkeyBadgeView(const QString& hotkeyRepresentation, std::optional<QString> customHotkey,
                    std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent = nullptr);
    ~HotkeyBadgeView() override;

    QString hotkeyRepresentation() const { return hotkeyRepresentation_; }
    const std::optional<QString>& customHotkey() const { return customHotkey_; }
    void updateHotkeyRepresentation();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshText();
    void stopObserving();

    QString hotkeyRepresentation_;
    std::optional<QString> customHotkey_;
    std::shared_ptr<HotkeyService> hotkeyService_;
    EventBus::Token observer_;
};

}  // namespace zd
