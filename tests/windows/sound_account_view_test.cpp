/*
 * Tests for the Sound and Account tabs of the preferences window. The Sound tab's view model sits
 * over a MicrophoneService that reads a fake device list, and the tests check which microphone is
 * shown and which id is stored in defaults. The Account tab gets a fake user service that records
 * each fetch, update and deletion with a completion the test answers by hand. It also gets a
 * logout closure that counts calls, keeps the reason it was given, and can be made to fail.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/microphone_service.h"
#include "service/api_error.h"
#include "service/user_service_protocol.h"
#include "support/fake_audio_devices.h"
#include "support/fake_user_service.h"
#include "viewmodels/account_preferences_view_model.h"
#include "viewmodels/sound_preferences_view_model.h"
#include "windows/account_preferences_view.h"
#include "windows/sound_preferences_view.h"
#include "windows_fixture.h"

namespace zd {
namespace {

using Transport = AudioInputDevice::Transport;

using test::FakeAudioDevices;

// A device with the given id, name and transport; the remaining fields are the same for every
// device.
AudioInputDevice input(std::string uid, std::string name, Transport transport) {
    return AudioInputDevice{std::move(uid), std::move(name), transport, 1, true, false};
}

class SoundPreferencesViewTest : public test::WindowsTest {
protected:
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();

    std::unique_ptr<SoundPreferencesView> make() {
        auto bus = std::make_shared<EventBus>();
        // Each view gets its own bus, shared only by its microphone service and view model.
        auto vm = std::make_shared<SoundPreferencesViewModel>(std::make_shared<MicrophoneService>(devices, bus), defaults, bus);
        auto view = std::make_unique<SoundPreferencesView>(vm);
        show(view.get());
        return view;
    }
};

TEST_F(SoundPreferencesViewTest, FirstAppearanceStoresTheBuiltInMicrophoneAndMarksItRecommended) {
    // The headset is listed first, but on first appearance the built-in microphone is stored and
    // shown with "(Recommended)".
    devices->devices = {input("usb", "Headset", Transport::usb), input("int", "Built-in", Transport::builtIn)};
    auto view = make();
    EXPECT_EQ(defaults->string("selectedMicrophoneID"), "int");
    auto* menu = view->microphoneMenu();
    ASSERT_EQ(menu->count(), 2);
    EXPECT_EQ(menu->itemText(0), "Headset");
    EXPECT_EQ(menu->currentText(), "Built-in (Recommended)");
}

TEST_F(SoundPreferencesViewTest, AnUnpluggedChoiceStaysStoredWhileTheMenuShowsTheFallback) {
    // The stored id matches no device, so the menu shows the first device "a", while "gone" stays
    // stored.
    defaults->set("selectedMicrophoneID", "gone");
    devices->devices = {input("a", "Same", Transport::usb), input("b", "Same", Transport::usb)};
    auto view = make();
    EXPECT_EQ(view->shownMicrophoneID(), "a");
    EXPECT_EQ(defaults->string("selectedMicrophoneID"), "gone");

    // Picking a row stores it; two devices of the same name stay apart by id.
    view->microphoneMenu()->setCurrentIndex(1);
    // activated is emitted by hand because setCurrentIndex does not send it.
    emit view->microphoneMenu()->activated(1);
    settle();
    EXPECT_EQ(defaults->string("selectedMicrophoneID"), "b");
    EXPECT_EQ(view->microphoneMenu()->currentIndex(), 1);
}

TEST_F(SoundPreferencesViewTest, NoDevicesGiveAnEmptyMenuAndNothingStored) {
    auto view = make();
    EXPECT_EQ(view->microphoneMenu()->count(), 0);
    // An empty menu has current index -1, and no id is stored.
    EXPECT_EQ(view->microphoneMenu()->currentIndex(), -1);
    EXPECT_FALSE(defaults->contains("selectedMicrophoneID"));
}

TEST_F(SoundPreferencesViewTest, SwitchesAreStoredAndTheDefaultMicSwitchOnlyGreysTheMenu) {
    devices->devices = {input("int", "Built-in", Transport::builtIn)};
    auto view = make();
    // With nothing stored, mute and boost read on and the default-mic switch reads off.
    EXPECT_TRUE(view->muteSwitch()->isChecked());
    EXPECT_TRUE(view->boostSwitch()->isChecked());
    EXPECT_FALSE(view->useDefaultMicSwitch()->isChecked());

    view->muteSwitch()->click();
    view->boostSwitch()->click();
    view->useDefaultMicSwitch()->click();
    settle();
    EXPECT_FALSE(defaults->boolean("muteOutputDuringRecording"));
    // contains is checked too, so the false below is a stored value and not a missing key.
    EXPECT_TRUE(defaults->contains("boostMicDuringRecording"));
    EXPECT_FALSE(defaults->boolean("boostMicDuringRecording"));
    EXPECT_TRUE(defaults->boolean("useDefaultMic"));
    // The default-mic switch only disables the menu; it still shows the built-in microphone.
    EXPECT_FALSE(view->microphoneMenu()->isEnabled());
    EXPECT_EQ(view->microphoneMenu()->currentText(), "Built-in (Recommended)");

    view->useDefaultMicSwitch()->click();
    settle();
    EXPECT_TRUE(view->microphoneMenu()->isEnabled());
    // Turning the switch off again enables the menu, and the stored id is still "int".
    EXPECT_EQ(defaults->string("selectedMicrophoneID"), "int");
}

using test::FakeUserService;

class AccountPreferencesViewTest : public test::WindowsTest {
protected:
    std::shared_ptr<FakeUserService> service = std::make_shared<FakeUserService>();
    // When set, the logout closure returns this error instead of succeeding.
    std::optional<Error> logoutFailure;
    int logouts = 0;
    // Keeps the reason the view passed to the last logout.
    std::optional<Error> logoutReason;

    std::unique_ptr<AccountPreferencesView> make() {
        AccountPreferencesView::Dependencies deps;
        deps.viewModel = std::make_shared<AccountPreferencesViewModel>(service);
        deps.signedInProvider = [] { return std::optional<std::string>(); };
        deps.logout = [this](std::optional<Error> reason) -> std::expected<void, Error> {
            ++logouts;
            logoutReason = std::move(reason);
            if (logoutFailure) return std::unexpected(*logoutFailure);
            return {};
        };
        auto view = std::make_unique<AccountPreferencesView>(deps);
        show(view.get());
        return view;
    }
    // Answers the latest fetch with a user of the given names, then lets the view update.
    void answerUser(std::optional<std::string> first, std::optional<std::string> last) {
        ASSERT_FALSE(service->fetches.empty());
        service->fetches.back()(User("id", std::move(first), std::move(last), "a@b.c"));
        settle();
    }
    // setText does not emit textEdited, which Qt sends only for user edits, so it is emitted by
    // hand to act like typing.
    static void type(QLineEdit* field, const QString& text) {
        field->setText(text);
        emit field->textEdited(text);
    }
};

TEST_F(AccountPreferencesViewTest, ShowsPlaceholdersWhileLoadingThenTheNamesOrTheNotice) {
    auto view = make();
    EXPECT_TRUE(view->skeleton()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->actionSkeleton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->noUserNotice()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->actionRow()->isVisibleTo(view.get()));

    // A missing first name shows as an empty field.
    answerUser(std::nullopt, "Doe");
    EXPECT_FALSE(view->skeleton()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->nameCard()->isVisibleTo(view.get()));
    EXPECT_EQ(view->firstNameField()->text(), "");
    EXPECT_EQ(view->lastNameField()->text(), "Doe");

    auto failed = make();
    // A failed fetch shows the error banner and the no-user notice, and no name card.
    service->fetches.back()(std::unexpected(Error(APIError::noNetworkConnection())));
    settle();
    EXPECT_TRUE(failed->errorBanner()->isVisibleTo(failed.get()));
    EXPECT_TRUE(failed->noUserNotice()->isVisibleTo(failed.get()));
    EXPECT_FALSE(failed->nameCard()->isVisibleTo(failed.get()));
}

// Keystrokes at 0, 200 and 400 ms: nothing is sent up to 649 ms, and one update goes out at 650
// ms, 250 ms after the last. That single update carries both fields; the cleared last name is sent
// as nullopt.
TEST_F(AccountPreferencesViewTest, NameEditsAreSentOnceAQuarterSecondAfterTheLastKeystroke) {
    auto view = make();
    answerUser("Jane", "Doe");
    type(view->firstNameField(), "J");
    loop->runFor(std::chrono::milliseconds(200));
    type(view->firstNameField(), "Jo");
    loop->runFor(std::chrono::milliseconds(200));
    type(view->lastNameField(), "");
    loop->runFor(std::chrono::milliseconds(249));
    EXPECT_TRUE(service->updates.empty());
    loop->runFor(std::chrono::milliseconds(1));
    ASSERT_EQ(service->updates.size(), 1u);
    EXPECT_EQ(service->updates[0].first.firstName(), "Jo");
    EXPECT_EQ(service->updates[0].first.lastName(), std::nullopt);
}

TEST_F(AccountPreferencesViewTest, ConfirmNeedsTheExactWordInAnyCase) {
    auto view = make();
    answerUser("Jane", "Doe");
    view->removeAccountButton()->click();
    settle();
    ASSERT_TRUE(view->removeSheet()->isVisible());
    // Leading, trailing or inner spaces and a partial word keep the button off; letter case does
    // not matter.
    for (const char* typed : {"confir", " confirm", "confirm ", "conf irm"}) {
        type(view->confirmField(), typed);
        settle();
        EXPECT_FALSE(view->confirmButton()->isEnabled()) << typed;
    }
    for (const char* typed : {"confirm", "CONFIRM", "CoNfIrM"}) {
        type(view->confirmField(), typed);
        settle();
        EXPECT_TRUE(view->confirmButton()->isEnabled()) << typed;
    }

    // Confirming sends one deletion and locks all three buttons, with "Removing..." as the
    // caption, until it is answered.
    view->confirmButton()->click();
    settle();
    ASSERT_EQ(service->deletions.size(), 1u);
    EXPECT_FALSE(view->confirmButton()->isEnabled());
    EXPECT_FALSE(view->logOutButton()->isEnabled());
    EXPECT_FALSE(view->removeAccountButton()->isEnabled());
    EXPECT_EQ(view->confirmButton()->text(), "Removing...");

    // A failed removal keeps the sheet and the word; Cancel clears both and the banner.
    service->deletions[0](std::unexpected(Error(APIError::noNetworkConnection())));
    settle();
    EXPECT_TRUE(view->removeSheet()->isVisible());
    EXPECT_TRUE(view->sheetError()->isVisibleTo(view->removeSheet()));
    EXPECT_TRUE(view->errorBanner()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->confirmButton()->isEnabled());

    // Cancel closes the sheet, empties removeAccountText and hides the banner.
    view->sheetCancelButton()->click();
    settle();
    EXPECT_FALSE(view->removeSheet()->isVisible());
    EXPECT_EQ(view->viewModel()->removeAccountText.get(), "");
    EXPECT_FALSE(view->errorBanner()->isVisibleTo(view.get()));
}

TEST_F(AccountPreferencesViewTest, LogOutIsTheUsersChoiceAndGivesNoReason) {
    auto view = make();
    answerUser("Jane", "Doe");
    // Set beforehand, so the check below shows that the view passed no reason.
    logoutReason = Error(APIError::noNetworkConnection());
    view->logOutButton()->click();
    settle();
    EXPECT_EQ(logouts, 1);
    // A reason would reach the sign-in step as an expired session.
    EXPECT_FALSE(logoutReason.has_value());
    EXPECT_FALSE(view->errorBanner()->isVisibleTo(view.get()));
}

TEST_F(AccountPreferencesViewTest, AFailedLogOutShowsItsErrorInTheBanner) {
    auto view = make();
    answerUser("Jane", "Doe");
    // The failure comes from the logout closure, and its userMessage appears in the banner.
    logoutFailure = Error(APIError::noNetworkConnection());
    view->logOutButton()->click();
    settle();
    EXPECT_EQ(logouts, 1);
    EXPECT_TRUE(view->errorBanner()->isVisibleTo(view.get()));
    EXPECT_EQ(view->errorBannerText()->text().toStdString(), logoutFailure->userMessage());
}

}  // namespace
}  // namespace zd
