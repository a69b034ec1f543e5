#pragma once

#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "windows/help_page.h"

namespace zd {

class HotkeyService;
class Settings;

// The help window's content: a sidebar of the dictation modes' pages and the selected page's
// article (or a "coming soon" placeholder). The page shown last is remembered in the settings
// under "lastSelectedHelpPage".
class HelpView : public QWidget {
public:
    static constexpr const char* lastSelectedPageKey = "lastSelectedHelpPage";

    // Null arguments take the standard settings store and the process-wide hotkey service.
    HelpView(std::shared_ptr<Settings> settings, std::shared_ptr<HotkeyService> hotkeyService, QWidget* parent = nullptr);

    HelpPage selectedPage() const { return selectedPage_; }
    // As if the user picked the page.
    void select(HelpPage page);

    QListWidget* sidebar() const { return sidebar_; }
    QWidget* detail() const { return detail_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Escape closes the Help window, as it closes a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setSelectedPage(HelpPage page);
    void buildDetail();

    std::shared_ptr<Settings> settings_;
    std::shared_ptr<HotkeyService> hotkeyService_;
    HelpPage selectedPage_ = HelpPage::dictation;
    QListWidget* sidebar_;
    QVBoxLayout* detailLayout_;
    QWidget* detail_ = nullptr;
};

}  // namespace zd
