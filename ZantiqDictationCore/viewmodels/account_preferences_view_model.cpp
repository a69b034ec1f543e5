/*
 * Carries out the Account tab's actions against the user service. Each action clears the error and
 * raises its busy flag, then calls the service with a callback that holds the view model only
 * weakly. That callback hops to the main loop to drop the flag and apply either the result or the
 * error's user message. Loading fills the user and the editable names. Updating sends a copy of
 * the loaded user with the edited names and adopts that copy on success. Removal is refused
 * locally unless the typed text matches.
 */
#include "viewmodels/account_preferences_view_model.h"

#include <algorithm>
#include <cctype>

#include "runtime/task_queue.h"
#include "service/user_service.h"

namespace zd {

namespace {

// An emptied name field is sent as no name at all rather than as an empty string.
std::optional<std::string> absentWhenEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Lower-cases ASCII letters only: the word compared with is plain ASCII, so any other character
// already makes the text differ.
std::string asciiLowercased(std::string text) {
    // std::tolower needs a value representable as unsigned char, hence the unsigned char
    // parameter; a plain char above 127 would be negative.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

AccountPreferencesViewModel::AccountPreferencesViewModel(std::shared_ptr<UserServiceProtocol> userService)
    : userService_(std::move(userService)) {
    publishes(user);
    publishes(firstName);
    publishes(lastName);
    publishes(isLoading);
    publishes(errorState);
    publishes(removeAccountText);
    publishes(isUpdatingName);
    publishes(isRemovingUser);
}

void AccountPreferencesViewModel::clearErrors() { errorState = ErrorState::none(); }

void AccountPreferencesViewModel::loadUserData() {
    isLoading = true;
    errorState = ErrorState::none();
    // If the object is not owned by a shared_ptr, weak is empty and the answer is ignored; this is
    // why it must be held in one.
    std::weak_ptr<AccountPreferencesViewModel> weak = weak_from_this();
    userService_->fetchUser([weak](APIResult<User> result) {
        // The early exit only saves a post; the lock inside the task is what decides, since the
        // view model can go between here and the main loop running it.
        if (weak.expired()) return;
        TaskQueue::mainLoop()->post([weak, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            self->isLoading = false;
            if (!result) {
                self->errorState = ErrorState::message(result.error().userMessage());
                return;
            }
            self->user = *result;
            // Missing names show as empty fields, which absentWhenEmpty turns back into absent
            // names on the next update.
            self->firstName = result->firstName().value_or("");
            self->lastName = result->lastName().value_or("");
        });
    });
}

// Raises the busy flag without sending anything; only updateUser's answer lowers it again.
void AccountPreferencesViewModel::prepareForNameUpdate() {
    errorState = ErrorState::none();
    isUpdatingName = true;
}

void AccountPreferencesViewModel::updateUser() {
    // Before loadUserData has stored a user, this returns without touching the error or the busy
    // flag.
    const auto current = user.get();
    if (!current) return;
    errorState = ErrorState::none();
    isUpdatingName = true;

    // id and email come from the loaded user; only the names come from the fields.
    User edited(current->id(), absentWhenEmpty(firstName.get()), absentWhenEmpty(lastName.get()), current->email());
    std::weak_ptr<AccountPreferencesViewModel> weak = weak_from_this();
    // edited is captured by value so that success adopts exactly what was sent, without fetching
    // again.
    userService_->updateUser(edited, [weak, edited](APIResult<void> result) {
        if (weak.expired()) return;
        TaskQueue::mainLoop()->post([weak, edited, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            self->isUpdatingName = false;
            if (result) {
                self->user = edited;
            } else {
                self->errorState = ErrorState::message(result.error().userMessage());
            }
        });
    });
}

void AccountPreferencesViewModel::removeUser() {
    // "CONFIRM" passes after lower-casing, while " confirm" or "confirm!" fails, because nothing
    // around the word is trimmed.
    if (asciiLowercased(removeAccountText.get()) != confirmationWord) {
        errorState = ErrorState::message("You must type 'confirm' to remove your account.");
        return;
    }
    errorState = ErrorState::none();
    isRemovingUser = true;
    std::weak_ptr<AccountPreferencesViewModel> weak = weak_from_this();
    userService_->deleteAccount([weak](APIResult<void> result) {
        if (weak.expired()) return;
        TaskQueue::mainLoop()->post([weak, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            self->isRemovingUser = false;
            // Success changes nothing else here; user and the fields keep their values.
            if (!result) self->errorState = ErrorState::message(result.error().userMessage());
        });
    });
}

}  // namespace zd
