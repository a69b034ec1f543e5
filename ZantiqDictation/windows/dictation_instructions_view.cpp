/*
 * Builds the Dictation help article by handing HelpArticleView a localized title and subtitle, a
 * new DictationStepsView made from the given hotkey service, and a single tip.
 */
#include "windows/dictation_instructions_view.h"

#include "windows/dictation_steps_view.h"
#include "windows/view_style.h"

namespace zd {

DictationInstructionsView::DictationInstructionsView(std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : HelpArticleView(ViewStyle::localized("Dictation"),
                      ViewStyle::localized("Speak naturally, and Zantiq refines your words right where you're typing"),
                      new DictationStepsView(std::move(hotkeyService)),
                      {QString::fromUtf8("Record in paragraphs—stop and start as you go")},
                      parent) {}

}  // namespace zd
