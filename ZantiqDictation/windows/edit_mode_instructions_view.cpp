/*
 * Builds the Edit Mode help article by handing HelpArticleView, in this order, a localized title
 * and subtitle, a new EditModeStepsView made from the given hotkey service, and two tips.
 */
#include "windows/edit_mode_instructions_view.h"

#include "windows/edit_mode_steps_view.h"
#include "windows/view_style.h"

namespace zd {

EditModeInstructionsView::EditModeInstructionsView(std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : HelpArticleView(ViewStyle::localized("Edit Mode"),
                      ViewStyle::localized("Select text, then speak to transform it—rewrite, translate, or reformat instantly"),
                      new EditModeStepsView(std::move(hotkeyService)),
                      {QString::fromUtf8("You can chain actions across recordings: \"shorten this, then bullet it.\""),
                                       QString::fromUtf8("Deselect text to return to Dictation mode.")},
                      parent) {}

}  // namespace zd
