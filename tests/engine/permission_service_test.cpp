/*
 * Tests PermissionService against a fake accessibility trust and a fake microphone on a main-loop
 * fixture that the tests run by hand, so timed watches and queued answers happen only when a test
 * advances or drains the loop. The fixture records every alert the service presents, answers it
 * with openSettings, and counts calls of the monitoring-start callback. The accessibility cases
 * check prompting, logging, and the watch that starts monitoring once trust appears. The
 * microphone cases check which thread the answer arrives on and whether it comes before the alert.
 */
#include "engine/permission_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_logger.h"
#include "support/fake_microphone.h"
#include "support/fake_trust.h"
#include "support/main_loop_fixture.h"

namespace zd {
namespace {

using namespace std::chrono_literals;
using Status = MicrophoneAuthorization::Status;

class PermissionServiceTest : public test::MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        // The third argument is the service's monitoring-start callback; counting its calls shows
        // how often granted trust started monitoring.
        service = std::make_shared<PermissionService>(trust, microphone, [this] { ++monitoringStarts; }, logger);
        // The presenter's return value is what the service gets back from the alert, so
        // openSettings lets a test choose between opening settings and cancelling.
        service->setAlertPresenter([this](const PermissionService::Alert& alert) {
            alerts.push_back(alert);
            return openSettings;
        });
    }
    std::shared_ptr<test::FakeTrust> trust = std::make_shared<test::FakeTrust>();
    std::shared_ptr<test::FakeMicrophone> microphone = std::make_shared<test::FakeMicrophone>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<PermissionService> service;
    std::vector<PermissionService::Alert> alerts;
    bool openSettings = true;
    int monitoringStarts = 0;
};

TEST_F(PermissionServiceTest, GrantedTrustNeedsNoPromptAndNoWatch) {
    trust->trusted = true;
    EXPECT_TRUE(service->requestAccessibilityPermissions());
    EXPECT_EQ(trust->prompts, 0);
    EXPECT_FALSE(service->isWatchingAccessibility());
    EXPECT_TRUE(logger->contains("Accessibility permissions already granted."));
}

TEST_F(PermissionServiceTest, TrustGrantedLaterStartsMonitoringAndEndsTheWatch) {
    // Both calls prompt while trust is refused, so the fake counts two prompts.
    EXPECT_FALSE(service->requestAccessibilityPermissions());
    EXPECT_FALSE(service->checkAndPromptForAccessibilityPermissions());
    EXPECT_EQ(trust->prompts, 2);
    EXPECT_EQ(logger->levelOf("Accessibility permissions not granted."), LogLevel::error);
    // Three seconds with trust still refused must start nothing; the watch acts only once trust
    // appears.
    loop->runFor(3s);
    EXPECT_EQ(monitoringStarts, 0);
    trust->trusted = true;
    // Within one more second of trust appearing, the watch notices, starts monitoring once and
    // stops watching.
    loop->runFor(1s);
    EXPECT_TRUE(logger->contains("Accessibility permissions newly granted"));
    EXPECT_EQ(monitoringStarts, 1);  // two refusals left one watch, so one start
    EXPECT_FALSE(service->isWatchingAccessibility());
    // Five more seconds show that the ended watch never starts monitoring a second time.
    loop->runFor(5s);
    EXPECT_EQ(monitoringStarts, 1);
}

TEST_F(PermissionServiceTest, PromptThatGrantsTrustReportsIt) {
    trust->grantOnPrompt = true;
    EXPECT_TRUE(service->requestAccessibilityPermissions());
    EXPECT_TRUE(logger->contains("Accessibility permissions granted."));
}

TEST_F(PermissionServiceTest, AuthorizedMicrophoneAnswersAtOnceOnTheCallersThread) {
    // The fake microphone's default status counts as authorized here, so both requests below
    // answer before they return.
    EXPECT_TRUE(service->hasMicrophonePermissions());
    std::optional<bool> a, b;
    service->requestMicrophonePermissions([&](bool granted) { a = granted; });
    service->checkAndPromptForMicrophonePermissions([&](bool granted) { b = granted; });
    EXPECT_EQ(a, true);
    EXPECT_EQ(b, true);
    EXPECT_EQ(logger->count("Microphone access is already granted."), 2u);
}

TEST_F(PermissionServiceTest, UndeterminedMicrophoneRefused) {
    microphone->current = Status::notDetermined;
    // The plain request answers on the main queue and shows no alert.
    std::optional<bool> answer;
    bool onMain = false;
    service->requestMicrophonePermissions([&](bool granted) {
        answer = granted;
        onMain = TaskQueue::isMainThread();
    });
    // Answers the pending system request from another thread. Joining makes sure the answer is
    // given before the check, and answer still being empty shows that the plain request passes its
    // reply to the main queue instead of calling back at once.
    std::thread([cb = microphone->latestRequest()] { cb(false); }).join();
    EXPECT_FALSE(answer);
    // Draining the loop delivers the queued reply, on the main thread.
    loop->runUntilIdle();
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(logger->levelOf("Microphone access denied."), LogLevel::error);

    // The prompting variant answers on the answering thread and shows the alert.
    std::optional<bool> prompted;
    service->checkAndPromptForMicrophonePermissions([&](bool granted) { prompted = granted; });
    // Here the reply is already set right after the join, before the loop runs; the alert is
    // queued and appears only once the loop drains.
    std::thread([cb = microphone->latestRequest()] { cb(false); }).join();
    EXPECT_EQ(prompted, false);
    loop->runUntilIdle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Microphone Access Needed");
    EXPECT_EQ(alerts[0].firstButton, "Open System Settings");
    // openSettings is true, so the alert's first button was taken and settings opened once.
    EXPECT_EQ(microphone->settingsOpened, 1);
}

TEST_F(PermissionServiceTest, DeniedMicrophoneAnswersBeforeTheAlert) {
    microphone->current = Status::denied;
    openSettings = false;
    std::optional<bool> answer;
    // 99 is a count that cannot occur, so a zero afterwards proves both that the callback ran and
    // that it ran before any alert.
    std::size_t alertsAtAnswer = 99;
    service->checkAndPromptForMicrophonePermissions([&](bool granted) {
        answer = granted;
        alertsAtAnswer = alerts.size();
    });
    // A denied status answers at once, without a system request to wait for.
    EXPECT_EQ(answer, false);
    EXPECT_EQ(alertsAtAnswer, 0u);
    loop->runUntilIdle();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(microphone->settingsOpened, 0);  // "Cancel"
    EXPECT_TRUE(logger->contains("Microphone access is denied or restricted."));
}

}  // namespace
}  // namespace zd
