#pragma once

#include "windows/how_to_steps_view.h"

namespace zd {

// How to draft with a spoken command that begins with the trigger word.
class SmartModeStepsView : public HowToStepsView {
public:
    explicit SmartModeStepsView(std::shared_ptr<HotkeyService> hotkeyService = nullptr, QWidget* parent = nullptr);
    static const std::array<Step, 5>& steps();
};

}  // namespace zd
