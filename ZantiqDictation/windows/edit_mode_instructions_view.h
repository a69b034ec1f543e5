#pragma once

#include <memory>

#include "windows/help_article_view.h"

namespace zd {

class HotkeyService;

// The help article "Edit Mode".
class EditModeInstructionsView : public HelpArticleView {
public:
    explicit EditModeInstructionsView(std::shared_ptr<HotkeyService> hotkeyService = nullptr, QWidget* parent = nullptr);
};

}  // namespace zd
