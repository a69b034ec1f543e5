/*
 * Lays out the help window as a sidebar list beside a detail column, and keeps four things in
 * step: the selected page, the sidebar highlight, the detail widget and the stored setting.
 * Sidebar clicks and select() both go through setSelectedPage, which saves the page's raw id and
 * calls buildDetail. buildDetail marks the matching row with signals blocked and swaps in a new
 * detail widget. On an application-driven show, the stored page is read back, defaulting to
 * dictation.
 */
#include "windows/help_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QShowEvent>

#include "platform/settings.h"
#include "ui/theme.h"
#include "windows/dictation_instructions_view.h"
#include "windows/edit_mode_instructions_view.h"
#include "windows/smart_mode_instructions_view.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

namespace {

// Page rows store their HelpPage value under this role. Section headers leave it unset, which is
// how a header is told apart from a page row.
constexpr int pageRole = Qt::UserRole;

// Builds the string from pointer and length, because a string_view need not end in a terminator.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Used for every page without a dedicated article, built from that page's own icon and title.
QWidget* placeholder(HelpPage page) {
    auto* box = new QWidget;
    box->setObjectName("comingSoon");
    auto* column = new QVBoxLayout(box);
    column->setSpacing(Theme::px(16));
    column->addStretch();
    auto* icon = ViewStyle::symbolLabel(text(page.icon()), 48, Theme::color(Theme::Role::secondaryText));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = ViewStyle::label(text(page.title()), TS::largeTitle, false, QFont::Bold);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* soon = ViewStyle::label(ViewStyle::localized("This help article is coming soon."), TS::body, true);
    soon->setAlignment(Qt::AlignHCenter);
    column->addWidget(soon);
    column->addStretch();
    return box;
}

}  // namespace

void HelpView::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape closes the window; with any modifier held, the key goes on to the base
    // handler.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        window()->close();
        return;
    }
    QWidget::keyPressEvent(event);
}

HelpView::HelpView(std::shared_ptr<Settings> settings, std::shared_ptr<HotkeyService> hotkeyService,
                   QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      hotkeyService_(std::move(hotkeyService)) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::color(Theme::Role::primaryLightBackground));
    setPalette(p);

    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    sidebar_ = new QListWidget;
    sidebar_->setObjectName("helpSidebar");
    sidebar_->setAccessibleName(ViewStyle::localized("Help"));
    sidebar_->setMinimumWidth(Theme::px(200));
    sidebar_->setMaximumWidth(Theme::px(250));
    sidebar_->setFrameShape(QFrame::NoFrame);
    // A sidebar on the window's own background, its rows inset from the edges.
    sidebar_->setStyleSheet(QString("QListWidget { padding: %1px; background: transparent; }").arg(Theme::px(8)));
    sidebar_->setSpacing(Theme::px(1));
    // The symbols grow with the desktop's font, as the text beside them does.
    sidebar_->setIconSize(QSize(Theme::px(16), Theme::px(16)));
    // Of the four sections only the dictation modes are listed.
    for (auto value : HelpSection::allCases()) {
        const HelpSection section(value);
        // With this filter the sidebar holds one header followed by the three dictation-mode
        // pages.
        if (section != HelpSection::dictationModes) continue;
        auto* header = new QListWidgetItem(text(section.title()));
        // The header is enabled but not selectable, so it never becomes the current row.
        header->setFlags(Qt::ItemIsEnabled);
        header->setFont(Theme::font(TS::headline));
        sidebar_->addItem(header);
        for (const HelpPage& page : section.pages()) {
            auto* row = new QListWidgetItem(ViewStyle::symbol(text(page.icon())), text(page.title()));
            row->setData(pageRole, static_cast<int>(page));
            row->setData(Qt::UserRole + 1, text(page.icon()));
            sidebar_->addItem(row);
        }
    }
    split->addWidget(sidebar_);

    auto* detailColumn = new QWidget;
    detailColumn->setMinimumWidth(Theme::px(460));
    detailColumn->setAutoFillBackground(true);
    QPalette dp = detailColumn->palette();
    dp.setColor(QPalette::Window, Theme::color(Theme::Role::controlBackground));
    detailColumn->setPalette(dp);
    detailLayout_ = new QVBoxLayout(detailColumn);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    split->addWidget(detailColumn, 1);

    // Header rows carry no page value and are ignored. A null item arrives when the current row is
    // cleared.
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item || !item->data(pageRole).isValid()) return;
        setSelectedPage(static_cast<HelpPage::Value>(item->data(pageRole).toInt()));
    });
    // The constructor calls buildDetail directly because selectedPage_ already starts at
    // dictation, and setSelectedPage would return early for it.
    buildDetail();
}

void HelpView::select(HelpPage page) { setSelectedPage(page); }

void HelpView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as un-minimising the window. Only
    // application-triggered shows reload the stored page.
    if (event->spontaneous()) return;
    // A missing key falls back to dictation. A stored id that fromRawValue rejects leaves the
    // current page as it is.
    const std::string stored = settings_->string(lastSelectedPageKey).value_or("dictation");
    if (auto page = HelpPage::fromRawValue(stored)) setSelectedPage(*page);
}

void HelpView::setSelectedPage(HelpPage page) {
    // The early return for the same page avoids rewriting the setting and rebuilding the article.
    if (page == selectedPage_) return;
    selectedPage_ = page;
    settings_->set(lastSelectedPageKey, std::string(page.rawValue()));
    buildDetail();
}

void HelpView::buildDetail() {
    {
        // The row of the shown page is marked; a page that is not listed marks none.
        const QSignalBlocker block(sidebar_);
        // Clearing first, while the blocker stops currentItemChanged from calling back into
        // setSelectedPage, leaves no row marked when the page is not listed.
        sidebar_->setCurrentItem(nullptr);
        sidebar_->clearSelection();
        for (int i = 0; i < sidebar_->count(); ++i) {
            QListWidgetItem* item = sidebar_->item(i);
            if (item->data(pageRole).isValid() && item->data(pageRole).toInt() == static_cast<int>(selectedPage_)) {
                sidebar_->setCurrentItem(item);
                item->setSelected(true);
            }
        }
    }
    // The old detail is hidden and taken out of the layout at once but deleted later, so an event
    // still being handled inside it can finish.
    if (detail_) {
        detail_->hide();
        detailLayout_->removeWidget(detail_);
        detail_->deleteLater();
    }
    switch (selectedPage_) {
        case HelpPage::dictation: detail_ = new DictationInstructionsView(hotkeyService_); break;
        case HelpPage::smartMode: detail_ = new SmartModeInstructionsView(hotkeyService_); break;
        case HelpPage::editMode: detail_ = new EditModeInstructionsView(hotkeyService_); break;
        // Every other page gets the placeholder, including those not shown in the sidebar.
        default: detail_ = placeholder(selectedPage_); break;
    }
    detailLayout_->addWidget(detail_);
}

}  // namespace zd
