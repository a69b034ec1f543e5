/*
 * Supplies the five Smart Mode steps to the generic how-to steps view, each step as a title, a
 * text and a symbol name.
 */
#include "windows/smart_mode_steps_view.h"

namespace zd {

// A function-local static: the table is built on the first call and then shared by every view.
const std::array<HowToStepsView::Step, 5>& SmartModeStepsView::steps() {
    // Two steps have a null title and the keyboard symbol and sit between titled steps. How they
    // are drawn is left to HowToStepsView.
    static const std::array<Step, 5> table{{
        Step{"Click Where You Want the Draft to Appear",
             "Position your cursor in any text field where you want the AI-generated content.",
             "cursorarrow.click"},
        Step{nullptr,
             "The recording indicator will appear, showing that Zantiq is listening.",
             "keyboard"},
        Step{"Say Your Command",
             "Start with \"Zantiq,\" then describe what you need: \"Zantiq, write a friendly follow-up email about the meeting today.\"",
             "waveform.and.mic"},
        Step{nullptr,
             "Zantiq will process your request and generate the content.",
             "keyboard"},
        Step{"Draft Appears at Your Cursor",
             "The AI-generated text appears where you positioned your cursor. You can continue recording to add more.",
             "text.cursor"},
    }};
    return table;
}

SmartModeStepsView::SmartModeStepsView(std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : HowToStepsView(steps(), std::move(hotkeyService), parent) {}

}  // namespace zd
