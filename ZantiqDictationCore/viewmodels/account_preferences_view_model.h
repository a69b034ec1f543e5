#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/user.h"
#include "runtime/observable_value.h"
#include "viewmodels/observable_object.h"

namespace zd {

class UserServiceProtocol;

// The Account tab: the signed-in user, the editable names, and account removal after the typed
// confirmation word. Requests go through the process-wide user service; answers apply on the
// main queue and are dropped once the view model is gone. Main thread only; must be held in a
// shared_ptr.
class AccountPreferencesViewModel : public ObservableObject,
                                    public std::enable_shared_from_this<AccountPreferencesViewModel> {
public:
    // What the tab shows as its error.
    class ErrorState {
    public:
        static ErrorState none() { return ErrorState(); }
        static ErrorState message(std::string text) { return ErrorState(std::move(text)); }

        bool isNone() const { return !text_; }
        // The text of `message`; none for `none`.
        const std::optional<std::string>& text() const { return text_; }
        bool operator==(const ErrorState&) const = default;

    private:
        ErrorState() = default;
        explicit ErrorState(std::string text) : text_(std::move(text)) {}
        std::optional<std::string> text_;
    };

    // The word that must be typed (in any letter case, nothing around it) to remove the account.
    static constexpr const char* confirmationWord = "confirm";

    explicit AccountPreferencesViewModel(std::shared_ptr<UserServiceProtocol> userService);

    ObservableValue<std::optional<User>> user;
    ObservableValue<std::string> firstName;
    ObservableValue<std::string> lastName;
    ObservableValue<bool> isLoading{false};
    ObservableValue<ErrorState> errorState{ErrorState::none()};
    ObservableValue<std::string> removeAccountText;
    ObservableValue<bool> isUpdatingName{false};
    ObservableValue<bool> isRemovingUser{false};

    void clearErrors();
    void loadUserData();
    void prepareForNameUpdate();
    // Sends the edited names (an empty one as absent); nothing happens before a user is loaded.
    void updateUser();
    // Deletes the account when removeAccountText, lower-cased, is exactly the confirmation word.
    void removeUser();

private:
    std::shared_ptr<UserServiceProtocol> userService_;
};

}  // namespace zd
