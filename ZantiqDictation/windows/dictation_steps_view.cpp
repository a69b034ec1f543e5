/*
 * Holds the five dictation steps and passes them, together with the hotkey service, to
 * HowToStepsView.
 */
#include "windows/dictation_steps_view.h"

namespace zd {

const std::array<HowToStepsView::Step, 5>& DictationStepsView::steps() {
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid for the rest of the program. The second and fourth rows have a null title and the
    // "keyboard" symbol, unlike the titled rows around them.
    static const std::array<Step, 5> table{{
        Step{"Click Where You Want the Text",
             "Start by clicking in any place where you can type, like a message box, document, or search bar.",
             "cursorarrow.click"},
        Step{nullptr,
             "A status indicator will show that recording is in progress.",
             "keyboard"},
        Step{"Speak Clearly",
             "Speak clearly into your microphone. A status indicator will show that recording is in progress.",
             "waveform.and.mic"},
        Step{nullptr,
             "Your speech will be converted to text.",
             "keyboard"},
        Step{"Text Appears Where You Clicked",
             "The text you just spoke will appear in the spot where you clicked to type.",
             "text.cursor"},
    }};
    return table;
}

DictationStepsView::DictationStepsView(std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : HowToStepsView(steps(), std::move(hotkeyService), parent) {}

}  // namespace zd
