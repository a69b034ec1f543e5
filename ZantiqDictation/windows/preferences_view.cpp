/*
 * Lays out the preferences window: a sidebar listing the tab rows, a rule, one tool button per
 * command, and a detail column holding the selected tab's page. A tab chosen in the sidebar goes
 * through currentRowChanged to setSelected, which rebuilds the page in buildDetail and then tells
 * the view model. A tab set on the view model comes back through the subscription made in
 * showEvent and reaches followViewModel. hideEvent cancels that subscription and asks the
 * application to leave the task bar. Tasks posted to the main loop check alive_ before they touch
 * the view.
 */
#include "windows/preferences_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>

#include "runtime/task_queue.h"
#include "viewmodels/general_preferences_view_model.h"
#include "viewmodels/preferences_view_model.h"
#include "viewmodels/sound_preferences_view_model.h"
#include "windows/general_preferences_view.h"
#include "windows/sound_preferences_view.h"
#include "windows/view_style.h"

namespace zd {

namespace {

// A sidebar entry. Its index in rows must equal its tab's raw value, because the sidebar's row
// index and the raw value are used interchangeably both ways.
struct Row {
    const char* text;
    const char* symbol;
    PreferencesTab tab;
};
constexpr Row rows[] = {
    {"General", "gear", PreferencesTab::general},
    {"Languages", "globe", PreferencesTab::languages},
    {"Sound", "speaker.wave.2.fill", PreferencesTab::sound},
    {"Account", "person.crop.circle", PreferencesTab::account},
};

// A raw value that names no tab falls back to General instead of failing.
PreferencesTab tabOrGeneral(long long raw) { return PreferencesTab::fromRawValue(raw).value_or(PreferencesTab::general); }

// What the tray menu offers beyond the tabs, here too: on a desktop without a tray this window is
// the only way to them.
struct Command {
    const char* text;
    const char* symbol;
    // A pointer to a member of Commands, so a button calls whatever function that member holds
    // when it is clicked.
    std::function<void()> PreferencesView::Commands::*run;
};
const Command commandRows[] = {
    {"Help", "questionmark.circle", &PreferencesView::Commands::showHelp},
    {"Give Feedback", "bubble.left", &PreferencesView::Commands::showFeedback},
    {"Check for Updates...", "arrow.down.circle", &PreferencesView::Commands::checkForUpdates},
    {"Quit Zantiq Dictation", "power", &PreferencesView::Commands::quit},
};

}  // namespace

PreferencesView::PreferencesView(std::shared_ptr<PreferencesViewModel> viewModel, Commands commands,
                                 Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      viewModel_(std::move(viewModel)),
      commands_(std::move(commands)),
      deps_(std::move(dependencies)),
      selected_(tabOrGeneral(viewModel_->selectedTab.get())) {
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    sidebar_ = new QListWidget;
    sidebar_->setObjectName("preferencesSidebar");
    sidebar_->setAccessibleName(ViewStyle::localized("Preferences"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    // A sidebar on the window's own background, its rows inset from the edges.
    sidebar_->setStyleSheet(QString("QListWidget { padding: %1px; background: transparent; }").arg(Theme::px(8)));
    sidebar_->setSpacing(Theme::px(1));
    for (const Row& row : rows) {
        auto* item = new QListWidgetItem(ViewStyle::symbol(row.symbol), ViewStyle::localized(row.text));
        item->setData(Qt::UserRole, row.tab.rawValue());
        sidebar_->addItem(item);
    }
    // This runs before currentRowChanged is connected, so the initial row does not call
    // setSelected.
    sidebar_->setCurrentRow(selected_.rawValue());

    // The sidebar column: the tabs, and below them the commands, drawn like the rows.
    // The symbols grow with the desktop's font, as the text beside them does.
    const QSize rowIconSize(Theme::px(16), Theme::px(16));
    sidebar_->setIconSize(rowIconSize);
    auto* sidebarColumn = new QWidget;
    sidebarColumn->setMinimumWidth(Theme::px(200));
    sidebarColumn->setMaximumWidth(Theme::px(250));
    auto* column = new QVBoxLayout(sidebarColumn);
    column->setContentsMargins(0, 0, 0, Theme::px(8));
    column->setSpacing(0);
    column->addWidget(sidebar_, 1);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QString("background: %1; border: none;").arg(Theme::css(Theme::Role::separator)));
    auto* ruleRow = new QHBoxLayout;
    ruleRow->setContentsMargins(Theme::px(16), Theme::px(4), Theme::px(16), Theme::px(4));
    ruleRow->addWidget(rule);
    column->addLayout(ruleRow);
    for (const Command& command : commandRows) {
        auto* button = new QToolButton;
        button->setText(ViewStyle::localized(command.text));
        button->setIcon(ViewStyle::symbol(command.symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The rows' font and symbol size, so the commands read as part of the sidebar.
        button->setFont(sidebar_->font());
        button->setIconSize(rowIconSize);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setStyleSheet(QString("QToolButton { text-align: left; padding: %1px %2px; border: none; border-radius: %3px; }"
                                      "QToolButton:hover { background: %4; }")
                                  .arg(Theme::px(2))
                                  .arg(Theme::px(4))
                                  .arg(Theme::px(6))
                                  .arg(Theme::css(Theme::Role::separator, 0.5)));
        auto* row = new QHBoxLayout;
        row->setContentsMargins(Theme::px(8), 0, Theme::px(8), 0);
        row->addWidget(button);
        column->addLayout(row);
        connect(button, &QToolButton::clicked, this, [this, run = command.run] {
            // The reference names the member inside commands_, so an empty entry is skipped rather
            // than called.
            if (const auto& command = commands_.*run) command();
        });
        commandButtons_.push_back(button);
    }
    split->addWidget(sidebarColumn);

    auto* detailColumn = new QWidget;
    detailColumn->setMinimumWidth(Theme::px(460));
    detailColumn->setAutoFillBackground(true);
    QPalette p = detailColumn->palette();
    p.setColor(QPalette::Window, Theme::color(Theme::Role::controlBackground));
    detailColumn->setPalette(p);
    detailLayout_ = new QVBoxLayout(detailColumn);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    split->addWidget(detailColumn, 1);

    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1, which arrives when the list has no current row, is ignored, as is any index past
        // the four rows.
        if (row >= 0 && row < 4) setSelected(rows[row].tab);
    });
    buildDetail();
}

// A task posted to the main loop that runs after this point finds the flag cleared or released,
// and does not call into the view.
PreferencesView::~PreferencesView() { *alive_ = false; }

// Goes through the sidebar, so currentRowChanged drives setSelected just as a click does.
void PreferencesView::select(PreferencesTab tab) { sidebar_->setCurrentRow(tab.rawValue()); }

void PreferencesView::setSelected(PreferencesTab tab) {
    // Returning on the tab already shown keeps the page and its state. It also stops the loop when
    // the view model echoes back a tab this method sent.
    if (tab == selected_) return;
    selected_ = tab;
    if (sidebar_->currentRow() != tab.rawValue()) {
        // Blocked so that moving the row here does not re-enter setSelected through
        // currentRowChanged.
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(tab.rawValue());
    }
    buildDetail();
    // The tab reported here comes back later through followViewModel, where it equals selected_
    // and changes nothing.
    viewModel_->selectTab(tab);
    // No text field of the previous tab keeps the keyboard focus.
    if (QApplication::activeWindow())
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

// Applies a tab announced by the view model. An unknown raw value becomes General, and a tab
// already shown is ignored.
void PreferencesView::followViewModel(int rawTab) {
    const PreferencesTab tab = tabOrGeneral(rawTab);
    if (tab != selected_) setSelected(tab);
}

void PreferencesView::buildDetail() {
    // The old page is hidden and taken out of the layout at once but deleted through the event
    // loop, so any code still running inside it can return first.
    if (detail_) {
        detail_->hide();
        detailLayout_->removeWidget(detail_);
        detail_->deleteLater();
    }
    switch (selected_) {
        case PreferencesTab::general:
            detail_ = new GeneralPreferencesView(deps_.makeGeneralViewModel(), deps_.runsNoAutostart);
            break;
        case PreferencesTab::languages:
            // The Languages page shares this view model, whose adding flag chooses between its
            // list and its add page.
            detail_ = new ModelPresetsView(viewModel_, deps_.languages);
            break;
        case PreferencesTab::sound:
            detail_ = new SoundPreferencesView(deps_.makeSoundViewModel());
            break;
        case PreferencesTab::account:
            detail_ = new AccountPreferencesView(deps_.accountDependencies());
            break;
    }
    detail_->setObjectName("preferencesDetail");
    detailLayout_->addWidget(detail_);
}

void PreferencesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. An active subscription means the view is already following the view model. In
    // either case nothing new is subscribed.
    if (event->spontaneous() || tabSubscription_.active()) return;
    // The view model announces a tab before storing it: follow it on the next turn of the main queue.
    std::weak_ptr<bool> alive = alive_;
    // Each announcement posts its own raw value, and the tasks run in order, so the last one
    // posted decides the tab that is shown.
    tabSubscription_ = viewModel_->selectedTab.sink([this, alive](const int& raw) {
        TaskQueue::mainLoop()->post([this, alive, raw] {
            if (auto a = alive.lock(); a && *a) followViewModel(raw);
        });
    });
}

void PreferencesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // Cancelled only on a hide the program caused, matching showEvent, so minimising the window
    // keeps the view following the view model.
    tabSubscription_.cancel();
    returnToAccessoryIfAlone();
}

void PreferencesView::returnToAccessoryIfAlone() {
    // Without the application there is no activation policy to return to on this desktop: a
    // task-bar entry belongs to each open window.
    if (commands_.returnToAccessoryIfAlone) commands_.returnToAccessoryIfAlone();
}

}  // namespace zd
