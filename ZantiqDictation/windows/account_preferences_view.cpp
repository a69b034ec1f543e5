/*
 * Builds the Account preferences tab as a column of widgets in body(): a loading skeleton, an
 * error banner, a name card with two edit fields, a no-user notice, an action skeleton and a row
 * with Log Out and Remove Account. It also builds a window-modal sheet for confirming removal.
 * User edits are written straight into the view model, and a ModelObserver calls refresh on model
 * changes; refresh alone sets visibility, texts and enabled states from the model. Name edits are
 * debounced through a shared generation counter before updateUser is called. A non-spontaneous
 * show of the tab loads user data.
 */
#include "windows/account_preferences_view.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>
#include <chrono>
#include <stdexcept>

#include "platform/settings.h"
#include "runtime/task_queue.h"
#include "service/auth_service.h"
#include "ui/theme.h"
#include "ui/action_buttons_skeleton_view.h"
#include "ui/button_spinner.h"
#include "viewmodels/account_preferences_view_model.h"
#include "windows/account_skeleton_view.h"
#include "windows/settings_card.h"
#include "windows/view_style.h"

namespace zd {

using TS = ViewStyle::TextStyle;

namespace {

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

// The typed text is lower-cased but not trimmed, so letter case does not matter while a leading or
// trailing space makes the word fail.
bool isConfirmationWord(const std::string& text) {
    return QString::fromStdString(text).toLower() == QString(AccountPreferencesViewModel::confirmationWord);
}

// Adds one row to the card (a label in a fixed 100-px frame, the field, then a stretch) and
// returns the field. The fixed frame lines up both rows' fields. The untranslated text is
// localized for the label, the accessible name and the placeholder.
QLineEdit* nameRow(SettingsCard* card, const char* text) {
    auto* row = new QHBoxLayout;
    auto* label = ViewStyle::label(ViewStyle::localized(text), TS::subheadline);
    label->setFixedWidth(Theme::px(100));
    label->setWordWrap(true);  // a longer text wraps in its frame instead of being cut
    row->addWidget(label);
    auto* field = new QLineEdit;
    field->setAccessibleName(ViewStyle::localized(text));
    field->setPlaceholderText(ViewStyle::localized(text));
    field->setMaximumWidth(Theme::px(250));
    row->addWidget(field);
    row->addStretch();
    card->content()->addLayout(row);
    return field;
}

}  // namespace

AccountPreferencesView::AccountPreferencesView(Dependencies dependencies, QWidget* parent)
    : PreferencesPage(ViewStyle::localized("Account"), ViewStyle::localized("Manage your account information and settings."),
                      parent),
      viewModel_(std::move(dependencies.viewModel)),
      logout_(std::move(dependencies.logout)),
      signedInProvider_(std::move(dependencies.signedInProvider)) {
    // Each of the three is used later without a check: viewModel_ in every handler and in refresh,
    // logout_ in logOut, and signedInProvider_ in refresh.
    if (!viewModel_ || !logout_ || !signedInProvider_)
        throw std::invalid_argument("the Account tab was given an incomplete set of dependencies");

    // Widgets go into body() in display order. Refresh shows or hides each of them, so all of them
    // are always added.
    skeleton_ = new AccountSkeletonView;
    body()->addWidget(skeleton_);

    const QColor red = Theme::color(Theme::Role::error);
    // The error colour at 5 % and 20 % opacity gives the banner its two card colours.
    auto* banner = new SettingsCard(withAlpha(red, 0.05), withAlpha(red, 0.2));
    errorBanner_ = banner;
    errorBanner_->setObjectName("errorBanner");
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setSpacing(Theme::px(12));
    bannerRow->addWidget(ViewStyle::symbolLabel("exclamationmark.triangle.fill", 16, red));
    errorText_ = ViewStyle::wrappingLabel(QString(), TS::subheadline);
    bannerRow->addWidget(errorText_, 1);
    banner->content()->addLayout(bannerRow);
    body()->addWidget(errorBanner_);

    auto* names = new SettingsCard;
    nameCard_ = names;
    nameCard_->setObjectName("nameCard");
    names->content()->addWidget(ViewStyle::label(ViewStyle::localized("Personal Information"), TS::headline));
    // Its text is set only in refresh, and only when a user is present.
    account_ = ViewStyle::wrappingLabel(QString(), TS::subheadline, true);
    account_->setObjectName("signedInAccount");
    account_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->content()->addWidget(account_);
    firstName_ = nameRow(names, "First Name");
    firstName_->setObjectName("firstName");
    lastName_ = nameRow(names, "Last Name");
    lastName_->setObjectName("lastName");
    body()->addWidget(nameCard_);

    auto* notice = new SettingsCard;
    noUser_ = notice;
    noUser_->setObjectName("noUserNotice");
    auto* noticeRow = new QHBoxLayout;
    noticeRow->setSpacing(Theme::px(12));
    noticeRow->addWidget(ViewStyle::symbolLabel("person.crop.circle", 16, Theme::color(Theme::Role::secondaryText)));
    noticeRow->addWidget(ViewStyle::label(ViewStyle::localized("No user data available."), TS::subheadline, true), 1);
    notice->content()->addLayout(noticeRow);
    body()->addWidget(noUser_);

    actionSkeleton_ = new ActionButtonsSkeletonView;
    body()->addWidget(actionSkeleton_);
    actionRow_ = new QWidget;
    auto* actions = new QHBoxLayout(actionRow_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(Theme::px(16));
    logOut_ = new QPushButton(ViewStyle::symbol("rectangle.portrait.and.arrow.right"), ViewStyle::localized("Log Out"));
    logOut_->setObjectName("logOut");
    logOut_->setFont(Theme::systemFont(13, QFont::Medium));
    logOut_->setIcon(ViewStyle::symbol("rectangle.portrait.and.arrow.right", Theme::color(Theme::Role::accentSecondary)));
    logOut_->setIconSize(QSize(Theme::px(12), Theme::px(12)));
    Theme::styleBordered(logOut_, Theme::Role::accentSecondary, 6, 12);
    remove_ = new QPushButton;
    remove_->setObjectName("removeAccount");
    remove_->setFont(Theme::systemFont(13, QFont::Medium));
    remove_->setIconSize(QSize(Theme::px(12), Theme::px(12)));
    Theme::styleProminent(remove_, Theme::Role::destructive, 6, 12);
    // The spinner sits inside the button, and refresh shows it only while the account is being
    // removed.
    removeSpinner_ = ButtonSpinner::insideButton(remove_, Theme::color(Theme::Role::onAccent), 16 * 0.7, 12);
    actions->addWidget(logOut_);
    actions->addStretch();
    actions->addWidget(remove_);
    body()->addWidget(actionRow_);

    // textEdited fires only for user edits and not for refresh's setText calls. Syncing a field
    // from the model therefore neither restarts the timer nor writes back into the model.
    connect(firstName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewModel_->firstName = text.toStdString();
        restartNameTimer();
    });
    connect(lastName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewModel_->lastName = text.toStdString();
        restartNameTimer();
    });
    connect(logOut_, &QPushButton::clicked, this, [this] { logOut(); });
    connect(remove_, &QPushButton::clicked, this, [this] { showRemoveAccountConfirmation(); });

    // The sheet must exist before the first refresh, because refresh writes to confirmField_,
    // sheetError_, confirm_ and confirmSpinner_.
    buildSheet();
    // The observer is attached only once every widget exists, so a model change cannot reach
    // refresh on a half-built view.
    observer_ = ModelObserver(*viewModel_, [this] { refresh(); });
    refresh();
}

AccountPreferencesView::~AccountPreferencesView() = default;

void AccountPreferencesView::buildSheet() {
    // Parented to the tab, so it is deleted with the tab. WindowModal blocks only the window the
    // tab is in.
    sheet_ = new QDialog(this);
    sheet_->setObjectName("removeAccountSheet");
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->setFixedWidth(Theme::px(400));
    // On the windows' background, like the tab it comes from, rather than the desktop's dialog grey.
    Theme::setBackground(sheet_, Theme::Role::primaryLightBackground);
    auto* column = new QVBoxLayout(sheet_);
    column->setContentsMargins(Theme::px(24), Theme::px(24), Theme::px(24), Theme::px(24));
    column->setSpacing(Theme::px(16));
    column->addWidget(ViewStyle::label(ViewStyle::localized("Remove Account"), TS::title2));
    column->addWidget(ViewStyle::wrappingLabel(
        ViewStyle::localized("Type 'confirm' below to remove your account. This action is irreversible."), TS::subheadline,
        true));
    confirmField_ = new QLineEdit;
    confirmField_->setObjectName("confirmField");
    confirmField_->setAccessibleName(ViewStyle::localized("Type 'confirm'"));
    confirmField_->setPlaceholderText(ViewStyle::localized("Type 'confirm'"));
    confirmField_->setMaximumWidth(Theme::px(300));
    column->addWidget(confirmField_);
    sheetError_ = ViewStyle::wrappingLabel(QString(), TS::subheadline);
    Theme::setTextColor(sheetError_, Theme::color(Theme::Role::error));
    column->addWidget(sheetError_);
    auto* buttons = new QHBoxLayout;
    sheetCancel_ = new QPushButton(ViewStyle::localized("Cancel"));
    sheetCancel_->setObjectName("sheetCancel");
    Theme::styleBordered(sheetCancel_, Theme::Role::accentSecondary);
    confirm_ = new QPushButton;
    confirm_->setObjectName("confirm");
    Theme::styleProminent(confirm_, Theme::Role::destructive);
    confirmSpinner_ = ButtonSpinner::insideButton(confirm_, Theme::color(Theme::Role::onAccent), 16 * 0.7, 16);
    buttons->addWidget(sheetCancel_);
    buttons->addStretch();
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    // Typing only updates the model. Refresh then derives the Confirm button's enabled state from
    // the model's text.
    connect(confirmField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { viewModel_->removeAccountText = text.toStdString(); });
    connect(sheetCancel_, &QPushButton::clicked, this, [this] { cancelRemoval(); });
    // The sheet stays open while the view model removes the user. Progress and errors come back
    // through refresh.
    connect(confirm_, &QPushButton::clicked, this, [this] { viewModel_->removeUser(); });
    // Only "Cancel" ends the sheet: Escape and the window's close button do nothing.
    connect(sheet_, &QDialog::rejected, this, [this] {
        // Rejected fires for Escape, for the close button and for cancelRemoval's reject(). Only
        // cancelRemoval sets "cancelled" beforehand, so every other rejection reopens the sheet at
        // once.
        if (sheet_->property("cancelled").toBool()) return;
        sheet_->open();
    });
}

void AccountPreferencesView::showEvent(QShowEvent* event) {
    PreferencesPage::showEvent(event);
    // Spontaneous shows come from the window system, for example restoring a minimized window.
    // Data therefore reloads when the tab itself is shown again, not when the window reappears.
    if (!event->spontaneous()) viewModel_->loadUserData();
}

void AccountPreferencesView::restartNameTimer() {
    // Example: edits at 0 ms and 100 ms take generations 1 and 2. At 250 ms the first task sees 2
    // and skips; at 350 ms the second matches and sends. The task captures only shared pointers,
    // not this, so it still runs correctly after the view is gone.
    const unsigned long generation = ++*nameEdits_;
    // The pending update keeps the view model: an edit made just before the tab is left is still sent.
    TaskQueue::mainLoop()->postAfter(std::chrono::milliseconds(nameUpdateDelayMs),
                                      [edits = nameEdits_, generation, viewModel = viewModel_] {
                                          if (*edits == generation) viewModel->updateUser();
                                      });
}

void AccountPreferencesView::logOut() {
    // The user's own choice, not a failure: the logout carries no reason, so the sign-in step that
    // follows does not say the session expired.
    auto result = logout_(std::nullopt);
    // A failure becomes the model's errorState, which refresh shows in both the banner and the
    // sheet's error label.
    if (!result) viewModel_->errorState = AccountPreferencesViewModel::ErrorState::message(result.error().userMessage());
}

void AccountPreferencesView::showRemoveAccountConfirmation() {
    // Clearing the flag makes later Escape or close attempts reopen the sheet. Refresh runs first,
    // so the sheet opens with the current text, error and button states.
    sheet_->setProperty("cancelled", false);
    refresh();
    sheet_->open();
}

void AccountPreferencesView::cancelRemoval() {
    // Emptying the model's text means the next opening starts with an empty field, since refresh
    // copies it into confirmField_. Clearing errors hides both the banner and the sheet's error
    // label.
    viewModel_->removeAccountText = std::string();
    sheet_->setProperty("cancelled", true);
    sheet_->reject();
    viewModel_->clearErrors();
}

QString AccountPreferencesView::signedInText(const std::string& email, const std::optional<std::string>& provider) {
    QString text = QString("Signed in as %1").arg(QString::fromStdString(email));
    if (provider == "apple") text += " with Apple";
    else if (provider == "google") text += " with Google";
    return text + ".";
}

// Recomputes every widget from the current model state, so calling it again with an unchanged
// model changes nothing.
void AccountPreferencesView::refresh() {
    const auto& vm = *viewModel_;
    const bool loading = vm.isLoading.get();
    const bool hasUser = vm.user.get().has_value();
    const bool removing = vm.isRemovingUser.get();
    const auto error = vm.errorState.get().text();

    skeleton_->setVisible(loading);
    errorBanner_->setVisible(error.has_value());
    errorText_->setText(error ? QString::fromStdString(*error) : QString());
    nameCard_->setVisible(hasUser);
    // The notice waits until loading has ended without a user, so it does not flash during a load.
    // The name card follows the user alone, even while loading.
    noUser_->setVisible(!loading && !hasUser);
    actionSkeleton_->setVisible(loading);
    actionRow_->setVisible(!loading);

    // When the user goes away the line keeps its old text, but the card holding it is hidden.
    if (const auto& user = vm.user.get()) account_->setText(signedInText(user->email(), signedInProvider_()));
    for (auto [field, value] : {std::pair{firstName_, vm.firstName.get()}, std::pair{lastName_, vm.lastName.get()}}) {
        const QString text = QString::fromStdString(value);
        // setText moves a QLineEdit's cursor to the end. Skipping equal texts keeps the cursor in
        // place while the user types.
        if (field->text() != text) field->setText(text);
    }

    logOut_->setEnabled(!removing);
    remove_->setEnabled(!removing);
    remove_->setText(removing ? ViewStyle::localized("Removing...") : ViewStyle::localized("Remove Account"));
    remove_->setIcon(removing ? QIcon() : ViewStyle::symbol("trash", Theme::color(Theme::Role::onAccent)));

    const QString typed = QString::fromStdString(vm.removeAccountText.get());
    // Same guard as for the name fields, for the sheet's field.
    if (confirmField_->text() != typed) confirmField_->setText(typed);
    sheetError_->setVisible(error.has_value());
    sheetError_->setText(error ? QString::fromStdString(*error) : QString());
    confirm_->setText(removing ? ViewStyle::localized("Removing...") : ViewStyle::localized("Confirm"));
    // Disabled while removing, so a second removal cannot start during the first.
    confirm_->setEnabled(isConfirmationWord(vm.removeAccountText.get()) && !removing);
    // A small spinner before "Removing..." in both buttons while the account is removed.
    if (removeSpinner_->isVisibleTo(remove_) != removing) {
        removeSpinner_->setVisible(removing);
        confirmSpinner_->setVisible(removing);
        Theme::styleProminent(remove_, Theme::Role::destructive, 6, 12, removing ? 11 + 6 : 0);
        Theme::styleProminent(confirm_, Theme::Role::destructive, 5, 16, removing ? 11 + 6 : 0);
    }
}

}  // namespace zd
