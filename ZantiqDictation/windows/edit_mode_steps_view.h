#pragma once

#include "windows/how_to_steps_view.h"

namespace zd {

// How to transform selected text with a spoken instruction.
class EditModeStepsView : public HowToStepsView {
public:
    explicit EditModeStepsView(std::shared_ptr<HotkeyService> hotkeyService = nullptr, QWidget* parent = nullptr);
    static const std::array<Step, 5>& steps();
};

}  // namespace zd
