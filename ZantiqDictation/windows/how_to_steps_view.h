#pragma once

#include <QList>
#include <QWidget>
#include <array>
#include <memory>

namespace zd {

class HotkeyService;
class HotkeyBadgeView;

// Five numbered steps telling how to use one way of dictating. Steps 2 and 4 read "Press [the
// recording hotkey] to Start" and "Press [the recording hotkey] Again to Stop", with a live badge.
class HowToStepsView : public QWidget {
public:
    struct Step {
        const char* title;  // steps 1, 3 and 5 only; shown as it is
        const char* description;
        const char* systemImage;
    };

    // `hotkeyService` null: the process-wide one.
    HowToStepsView(const std::array<Step, 5>& steps, std::shared_ptr<HotkeyService> hotkeyService = nullptr,
                   QWidget* parent = nullptr);

    // The badges of steps 2 and 4.
    QList<HotkeyBadgeView*> badges() const { return badges_; }

private:
    QList<HotkeyBadgeView*> badges_;
};

}  // namespace zd
