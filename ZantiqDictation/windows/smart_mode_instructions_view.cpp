/*
 * Fills a help article with the Smart Mode title, subtitle, steps view and two tips, and hands the
 * hotkey service on to the steps view.
 */
#include "windows/smart_mode_instructions_view.h"

#include "windows/smart_mode_steps_view.h"
#include "windows/view_style.h"

namespace zd {

// A null hotkey service, the default, is passed to the steps view unchanged.
SmartModeInstructionsView::SmartModeInstructionsView(std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent)
    : HelpArticleView(ViewStyle::localized("Smart Mode"),
                      ViewStyle::localized("Ask Zantiq to draft anything—it mirrors the tone of surrounding text"),
                      new SmartModeStepsView(std::move(hotkeyService)),
                      {QString::fromUtf8("Be explicit about length and audience: \"two-sentence summary for busy executives.\""),
                                       QString::fromUtf8("If you don't start with \"Zantiq,\" the recording becomes regular Dictation.")},
                      parent) {}

}  // namespace zd
