/*
 * Declares the Dictation help article; both constructor arguments have defaults, so it can be
 * built without a hotkey service.
 */
#pragma once

#include <memory>

#include "windows/help_article_view.h"

namespace zd {

class HotkeyService;

// The help article "Dictation".
class DictationInstructionsView : public HelpArticleView {
public:
    explicit DictationInstructionsView(std::shared_ptr<HotkeyService> hotkeyService = nullptr, QWidget* parent = nullptr);
};

}  // namespace zd
