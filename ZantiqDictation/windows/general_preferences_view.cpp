/*
 * Builds the General page: a Startup card with a Launch at Login switch and, where the desktop
 * runs no autostart entries, a selectable note giving the exec line to add to its configuration.
 * Flipping the switch writes to the view model, the model's observer sets the switch back through
 * refresh with signals blocked, and each show of the page that is not spontaneous asks the view
 * model to sync with the service.
 */
#include "windows/general_preferences_view.h"

#include <QHBoxLayout>
#include <QShowEvent>

#include "platform/app_resources.h"
#include "platform/login_item.h"
#include "viewmodels/general_preferences_view_model.h"
#include "ui/switch_control.h"
#include "windows/settings_card.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

GeneralPreferencesView::GeneralPreferencesView(std::shared_ptr<GeneralPreferencesViewModel> viewModel,
                                               bool runsNoAutostart, QWidget* parent)
    : PreferencesPage(ViewStyle::localized("General"),
                      ViewStyle::localized("Basic settings and preferences for Zantiq Dictation."), parent),
      viewModel_(std::move(viewModel)) {
    auto* card = new SettingsCard;
    card->content()->addWidget(ViewStyle::label(ViewStyle::localized("Startup"), TS::headline));
    auto* row = new QHBoxLayout;
    auto* label = ViewStyle::label(ViewStyle::localized("Launch at Login"), TS::subheadline);
    label->setFixedWidth(Theme::px(300));
    label->setWordWrap(true);  // a longer text wraps in its frame instead of being cut
    row->addWidget(label);
    row->addStretch();
    launchAtLogin_ = new SwitchControl;
    launchAtLogin_->setObjectName("launchAtLogin");
    launchAtLogin_->setAccessibleName(label->text());
    row->addWidget(launchAtLogin_);
    card->content()->addLayout(row);
    // sway runs no autostart entries: there the one way is a line of its own configuration, which
    // starts what the autostart entry would (from a build folder, the program with its service).
    if (runsNoAutostart) {
        // shellCommand returns an optional; when it is empty, the command from
        // AppResources::programCommand("") is used in the note.
        const auto login = LoginItem::mainApp()->shellCommand();
        swayNote_ = ViewStyle::wrappingLabel(
            QObject::tr("sway starts programs at login only from its own configuration. To start Zantiq Dictation "
                        "there, add this line to it:\nexec %1")
                .arg(QString::fromStdString(login ? *login : AppResources::programCommand(""))),
            TS::footnote, true);
        swayNote_->setObjectName("launchAtLoginSwayNote");
        // Making the text selectable lets the user copy the exec line from it.
        swayNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        card->content()->addWidget(swayNote_);
    }
    body()->addWidget(card);

    // toggled also fires on setChecked; this comparison, along with the blocker in refresh, keeps
    // a change from the model from being written back.
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        if (viewModel_->launchAtLogin.get() != on) viewModel_->launchAtLogin = on;
    });
    observer_ = ModelObserver(*viewModel_, [this] { refresh(); });
    refresh();
}

void GeneralPreferencesView::showEvent(QShowEvent* event) {
    PreferencesPage::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored; only shows caused by the application itself, such as opening this page, trigger a
    // sync.
    if (!event->spontaneous()) viewModel_->syncWithService();
}

void GeneralPreferencesView::refresh() {
    // The blocker keeps setChecked from emitting toggled while the model's value is shown.
    QSignalBlocker block(launchAtLogin_);
    launchAtLogin_->setChecked(viewModel_->launchAtLogin.get());
}

}  // namespace zd
