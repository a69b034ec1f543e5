#pragma once

#include <memory>

#include "windows/help_article_view.h"

namespace zd {

class HotkeyService;

// The help article "Smart Mode".
class SmartModeInstructionsView : public HelpArticleView {
public:
    explicit SmartModeInstructionsView(std::shared_ptr<HotkeyService> hotkeyService = nullptr, QWidget* parent = nullptr);
};

}  // namespace zd
