#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/error.h"
#include "windows/model_observer.h"
#include "windows/preferences_page.h"

namespace zd {

class AccountPreferencesViewModel;

// The Account tab: the user's names (sent 0.25 s after the last edit), "Log Out", and "Remove
// Account" behind a sheet that asks for the word "confirm".
class AccountPreferencesView : public PreferencesPage {
public:
    struct Dependencies {
        std::shared_ptr<AccountPreferencesViewModel> viewModel;  // required
        // Clears the tokens and announces the logout with its reason; required.
        std::function<std::expected<void, Error>(std::optional<Error> reason)> logout;
        // The provider of the last sign-in ("apple", "google"), none when not known; required.
        std::function<std::optional<std::string>()> signedInProvider;
    };
    // The setting that keeps the provider of the last sign-in.
    static constexpr const char* signedInProviderKey = "signedInProvider";
    // The line that tells which account is signed in, and with which provider where it is known.
    static QString signedInText(const std::string& email, const std::optional<std::string>& provider);

    explicit AccountPreferencesView(Dependencies dependencies, QWidget* parent = nullptr);
    ~AccountPreferencesView() override;

    static constexpr int nameUpdateDelayMs = 250;

    void logOut();
    void showRemoveAccountConfirmation();
    void cancelRemoval();

    const std::shared_ptr<AccountPreferencesViewModel>& viewModel() const { return viewModel_; }
    QLineEdit* firstNameField() const { return firstName_; }
    QLineEdit* lastNameField() const { return lastName_; }
    QPushButton* logOutButton() const { return logOut_; }
    QPushButton* removeAccountButton() const { return remove_; }
    QWidget* errorBanner() const { return errorBanner_; }
    QLabel* errorBannerText() const { return errorText_; }
    QWidget* nameCard() const { return nameCard_; }
    QWidget* noUserNotice() const { return noUser_; }
    QWidget* skeleton() const { return skeleton_; }
    QWidget* actionRow() const { return actionRow_; }
    QWidget* actionSkeleton() const { return actionSkeleton_; }
    // The remove-account sheet and its parts.
    QDialog* removeSheet() const { return sheet_; }
    QLineEdit* confirmField() const { return confirmField_; }
    QLabel* sheetError() const { return sheetError_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* sheetCancelButton() const { return sheetCancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSheet();
    void restartNameTimer();
    void refresh();

    std::shared_ptr<AccountPreferencesViewModel> viewModel_;
    std::function<std::expected<void, Error>(std::optional<Error> reason)> logout_;
    // Each edit bumps the generation; a pending update runs only if no edit followed it.
    std::shared_ptr<unsigned long> nameEdits_ = std::make_shared<unsigned long>(0);
    QWidget* skeleton_;
    QWidget* errorBanner_;
    QLabel* errorText_;
    QLabel* account_;
    std::function<std::optional<std::string>()> signedInProvider_;
    QWidget* nameCard_;
    QLineEdit* firstName_;
    QLineEdit* lastName_;
    QWidget* noUser_;
    QWidget* actionSkeleton_;
    QWidget* actionRow_;
    QPushButton* logOut_;
    QPushButton* remove_;
    QDialog* sheet_ = nullptr;
    QLineEdit* confirmField_ = nullptr;
    QLabel* sheetError_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QWidget* removeSpinner_ = nullptr;
    QWidget* confirmSpinner_ = nullptr;
    QPushButton* sheetCancel_ = nullptr;
    ModelObserver observer_;
};

}  // namespace zd
