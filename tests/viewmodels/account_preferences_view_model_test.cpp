/*
 * Tests AccountPreferencesViewModel against a FakeUserService that records each fetch, update and
 * deletion with its completion, so a test answers a request by calling the stored completion
 * itself. The view model applies answers on a later turn of the main loop, so tests run
 * loop->runUntilIdle() before checking. The cases cover loading, failed loads and updates keeping
 * what was shown, how empty and blank names are sent, the exact word that confirms deletion, and
 * answers that arrive after the view model is gone.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/user_service.h"
#include "support/fake_api_service.h"
#include "support/fake_user_service.h"
#include "support/main_loop_fixture.h"
#include "viewmodels/account_preferences_view_model.h"

namespace zd {
namespace {

using ErrorState = AccountPreferencesViewModel::ErrorState;

using test::FakeUserService;

class AccountPreferencesViewModelTest : public test::MainLoopTest {
protected:
    std::shared_ptr<FakeUserService> service = std::make_shared<FakeUserService>();
    std::shared_ptr<AccountPreferencesViewModel> vm = std::make_shared<AccountPreferencesViewModel>(service);
    const Error failure = Error(APIError::httpError(500, "Server is down"));

    void loadUser(std::optional<std::string> first, std::optional<std::string> last) {
        vm->loadUserData();
        // Answers the newest fetch, so it also works after earlier loads in the same test.
        service->fetches.back()(User("id-1", first, last, "ada@example.com"));
        loop->runUntilIdle();
    }
};

TEST_F(AccountPreferencesViewModelTest, LoadFillsTheNamesOnTheMainQueue) {
    // A stale error set first shows that starting a load clears it.
    vm->errorState = ErrorState::message("old");
    vm->loadUserData();
    EXPECT_TRUE(vm->isLoading.get());
    EXPECT_EQ(vm->errorState.get(), ErrorState::none());
    service->fetches[0](User("id-1", std::nullopt, std::nullopt, "ada@example.com"));
    EXPECT_TRUE(vm->isLoading.get()) << "applied on a later turn";
    loop->runUntilIdle();
    EXPECT_FALSE(vm->isLoading.get());
    ASSERT_TRUE(vm->user.get());
    EXPECT_EQ(vm->user.get()->firstName(), std::nullopt);
    // A user with no names shows empty strings in the editable fields.
    EXPECT_EQ(vm->firstName.get(), "");
    EXPECT_EQ(vm->lastName.get(), "");
}

TEST_F(AccountPreferencesViewModelTest, FailedLoadKeepsWhatWasShown) {
    loadUser("Ada", "Lovelace");
    vm->loadUserData();
    service->fetches.back()(std::unexpected(failure));
    loop->runUntilIdle();
    EXPECT_EQ(vm->errorState.get(), ErrorState::message("Server is down"));
    EXPECT_EQ(vm->firstName.get(), "Ada");
    EXPECT_EQ(vm->user.get()->lastName(), "Lovelace");
}

TEST_F(AccountPreferencesViewModelTest, UpdateBeforeALoadSendsNothing) {
    // No user was loaded, so there is nothing to update and no request is made.
    vm->firstName = "Ada";
    vm->updateUser();
    EXPECT_TRUE(service->updates.empty());
    EXPECT_FALSE(vm->isUpdatingName.get());
}

TEST_F(AccountPreferencesViewModelTest, UpdateSendsEmptyNamesAsAbsentAndKeepsBlanks) {
    loadUser("Ada", "Lovelace");
    // An empty first name goes out as absent while a name of two spaces is sent as typed; the
    // email comes from the loaded user.
    vm->firstName = "";
    vm->lastName = "  ";
    vm->updateUser();
    EXPECT_TRUE(vm->isUpdatingName.get());
    ASSERT_EQ(service->updates.size(), 1u);
    EXPECT_EQ(service->updates[0].first.firstName(), std::nullopt);
    EXPECT_EQ(service->updates[0].first.lastName(), "  ");
    EXPECT_EQ(service->updates[0].first.email(), "ada@example.com");

    // An empty expected means success; the stored user then holds what was sent.
    service->updates[0].second({});
    loop->runUntilIdle();
    EXPECT_FALSE(vm->isUpdatingName.get());
    EXPECT_EQ(vm->user.get()->firstName(), std::nullopt);
    EXPECT_EQ(vm->lastName.get(), "  ");
}

TEST_F(AccountPreferencesViewModelTest, FailedUpdateKeepsTheUserAndTheTypedNames) {
    loadUser("Ada", "Lovelace");
    vm->firstName = "Augusta";
    vm->updateUser();
    service->updates[0].second(std::unexpected(failure));
    loop->runUntilIdle();
    EXPECT_EQ(vm->errorState.get(), ErrorState::message("Server is down"));
    // The stored user stays as loaded while the field keeps the typed name.
    EXPECT_EQ(vm->user.get()->firstName(), "Ada");
    EXPECT_EQ(vm->firstName.get(), "Augusta");
}

struct ConfirmationCase {
    const char* typed;
    bool deletes;
};
// gtest calls this to name each case in failure output by what was typed.
void PrintTo(const ConfirmationCase& c, std::ostream* os) { *os << "typed \"" << c.typed << "\""; }

class Confirmation : public AccountPreferencesViewModelTest, public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(Confirmation, OnlyTheWordInAnyCaseDeletes) {
    vm->removeAccountText = GetParam().typed;
    vm->removeUser();
    EXPECT_EQ(service->deletions.size(), GetParam().deletes ? 1u : 0u);
    EXPECT_EQ(vm->isRemovingUser.get(), GetParam().deletes);
    EXPECT_EQ(vm->errorState.get(), GetParam().deletes ? ErrorState::none()
                                                       : ErrorState::message("You must type 'confirm' to remove your account."));
}

// Letter case is ignored, nothing else is: a leading or trailing space, punctuation, a prefix,
// empty text and a spelling with non-ASCII bytes are all refused.
INSTANTIATE_TEST_SUITE_P(Table, Confirmation,
                         ::testing::Values(ConfirmationCase{"confirm", true}, ConfirmationCase{"CONFIRM", true},
                                           ConfirmationCase{"Confirm", true}, ConfirmationCase{" confirm", false},
                                           ConfirmationCase{"confirm.", false}, ConfirmationCase{"confirm ", false},
                                           ConfirmationCase{"", false}, ConfirmationCase{"conf", false},
                                           ConfirmationCase{"c\xC3\xB6nfirm", false}));

TEST_F(AccountPreferencesViewModelTest, FailedDeletionShowsTheErrorAndKeepsTheWord) {
    vm->removeAccountText = "confirm";
    vm->removeUser();
    service->deletions[0](std::unexpected(failure));
    loop->runUntilIdle();
    EXPECT_FALSE(vm->isRemovingUser.get());
    EXPECT_EQ(vm->errorState.get(), ErrorState::message("Server is down"));
    EXPECT_EQ(vm->removeAccountText.get(), "confirm");
}

TEST_F(AccountPreferencesViewModelTest, AnswersAfterReleaseDoNothingAndDoNotKeepItAlive) {
    vm->loadUserData();
    std::weak_ptr<AccountPreferencesViewModel> weak = vm;
    // Dropping the only strong reference destroys the view model at once, so the pending fetch
    // does not hold it.
    vm.reset();
    EXPECT_TRUE(weak.expired());
    // The late answer and the loop turn must run without touching the destroyed view model; the
    // test passes by finishing.
    service->fetches[0](User("id", "A", "B", "e@example.com"));
    loop->runUntilIdle();
}

TEST_F(AccountPreferencesViewModelTest, PrepareForNameUpdateOnlySetsTheFlags) {
    vm->errorState = ErrorState::message("x");
    vm->prepareForNameUpdate();
    EXPECT_TRUE(vm->isUpdatingName.get());
    EXPECT_EQ(vm->errorState.get(), ErrorState::none());
    EXPECT_TRUE(service->updates.empty());
}

}  // namespace
}  // namespace zd
