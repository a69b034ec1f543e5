#pragma once

#include "windows/how_to_steps_view.h"

namespace zd {

// How to dictate: click, press the hotkey, speak, press it again, and the text appears.
class DictationStepsView : public HowToStepsView {
public:
    explicit DictationStepsView(std::shared_ptr<HotkeyService> hotkeyService = nullptr, QWidget* parent = nullptr);
    static const std::array<Step, 5>& steps();
};

}  // namespace zd
