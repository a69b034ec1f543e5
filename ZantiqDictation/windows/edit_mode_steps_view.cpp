/*
 * Holds the five Edit Mode steps and passes them, together with the hotkey service, to
 * HowToStepsView, in the same shape as the dictation steps.
 */
#include "windows/edit_mode_steps_view.h"

namespace zd {

const std::array<HowToStepsView::Step, 5>& EditModeStepsView::steps() {
    // The table is built once, on the first call, and lives for the rest of the program, so the
    // constructor can pass it on by reference. As in the dictation table, rows two and four have a
    // null title and the "keyboard" symbol.
    static const std::array<Step, 5> table{{
        Step{"Select the Text You Want to Change",
             "Highlight any text in your document, email, or message that you want to edit.",
             "text.viewfinder"},
        Step{nullptr,
             "With text selected, the recording will activate in Edit Mode.",
             "keyboard"},
        Step{"Give an Instruction",
             "Describe what you want: \"translate to French,\" \"shorten to 3 bullets,\" or \"add pricing section.\"",
             "waveform.and.mic"},
        Step{nullptr,
             "Zantiq will process your instruction and transform the selected text.",
             "keyboard"},
        Step{"Selected Text Is Replaced",
             "The selected text is replaced with the edited version based on your instruction.",
             "text.badge.checkmark"},
    }};
    return table;
}

EditModeStepsView::EditModeStepsView(std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : HowToStepsView(steps(), std::move(hotkeyService), parent) {}

}  // namespace zd
