/*
 * Drives the feedback form view model against a fake API that records each request together with
 * its completion. Submitting checks the type at once, then marks the form busy, clears any earlier
 * error and sends the message untouched. The answer is applied only on a later main-loop turn,
 * whether the fake delivers it later or at once. The tests pin the order success-then-idle, show
 * that a pending request does not keep the form alive, and list what reset clears.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_api_service.h"
#include "support/main_loop_fixture.h"
#include "viewmodels/feedback_view_model.h"

namespace zd {
namespace {

// Each test gets a fresh fake API and a form built on it. MainLoopTest supplies loop, which the
// tests run until idle to apply the queued answers.
class FeedbackViewModelTest : public test::MainLoopTest {
protected:
    std::shared_ptr<test::FakeAPIService> api = std::make_shared<test::FakeAPIService>();
    std::shared_ptr<FeedbackViewModel> vm = std::make_shared<FeedbackViewModel>(api);
};

// With no type set, the request is refused before anything is sent, and isSubmitting never turns
// on.
TEST_F(FeedbackViewModelTest, WithoutATypeOnlyAsksForOne) {
    vm->message = "It crashed";
    vm->submitFeedback();
    EXPECT_EQ(vm->errorMessage.get(), "Please select a feedback type");
    EXPECT_FALSE(vm->isSubmitting.get());
    EXPECT_TRUE(api->feedbackCalls.empty());
}

TEST_F(FeedbackViewModelTest, SendsUntrimmedAndSetsSuccessBeforeClearingBusy) {
    vm->errorMessage = std::string("earlier failure");
    vm->feedbackType = FeedbackType(FeedbackType::suggestion);
    vm->message = "  more keys \n";
    vm->submitFeedback();

    EXPECT_TRUE(vm->isSubmitting.get());
    EXPECT_EQ(vm->errorMessage.get(), std::nullopt);
    ASSERT_EQ(api->feedbackCalls.size(), 1u);
    EXPECT_EQ(api->feedbackCalls[0].type, FeedbackType::suggestion);
    EXPECT_EQ(api->feedbackCalls[0].message, "  more keys \n");

    std::vector<std::string> order;
    auto a = vm->showSuccess.onChange([&](bool v) { order.push_back(v ? "success" : "no success"); });
    auto b = vm->isSubmitting.onChange([&](bool v) { order.push_back(v ? "busy" : "idle"); });
    // Completing with an empty result counts as success. The observers registered just before this
    // see nothing until the loop runs.
    api->feedbackCalls[0].completion({});
    EXPECT_TRUE(order.empty()) << "applied only on the main queue";
    loop->runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"success", "idle"}));
    EXPECT_EQ(vm->feedbackType.get(), FeedbackType::suggestion);
    EXPECT_EQ(vm->message.get(), "  more keys \n");
}

TEST_F(FeedbackViewModelTest, ImmediateFailureAppliesOnALaterTurn) {
    // answerAtOnce makes the fake call the completion inside the request itself. Even so, only
    // busy and the cleared error happen synchronously; the failure message and idle follow after
    // the loop runs.
    api->answerAtOnce = Error(APIError::noNetworkConnection());
    vm->feedbackType = FeedbackType(FeedbackType::issue);

    std::vector<std::string> order;
    auto a = vm->errorMessage.onChange([&](const auto& m) { order.push_back(m.value_or("<none>")); });
    auto b = vm->isSubmitting.onChange([&](bool v) { order.push_back(v ? "busy" : "idle"); });
    vm->submitFeedback();
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "<none>"}));
    EXPECT_TRUE(vm->isSubmitting.get());

    loop->runUntilIdle();
    EXPECT_EQ(order.back(), "idle");
    EXPECT_EQ(order[2], APIError::noNetworkConnection().userMessage());
    EXPECT_FALSE(vm->showSuccess.get());
}

TEST_F(FeedbackViewModelTest, AnswerAfterReleaseChangesNothing) {
    vm->feedbackType = FeedbackType(FeedbackType::issue);
    vm->submitFeedback();
    // The form is dropped while its request is pending. weak can expire here only if the
    // completion holds the form weakly.
    std::weak_ptr<FeedbackViewModel> weak = vm;
    vm.reset();
    EXPECT_TRUE(weak.expired()) << "a pending answer must not keep the form alive";
    api->feedbackCalls[0].completion({});
    loop->runUntilIdle();  // must not crash
}

TEST_F(FeedbackViewModelTest, ResetClearsTheForm) {
    vm->feedbackType = FeedbackType(FeedbackType::issue);
    vm->message = "x";
    vm->showSuccess = true;
    vm->errorMessage = std::string("e");
    vm->isSubmitting = true;
    vm->reset();
    EXPECT_EQ(vm->feedbackType.get(), std::nullopt);
    EXPECT_EQ(vm->message.get(), "");
    EXPECT_FALSE(vm->showSuccess.get());
    EXPECT_EQ(vm->errorMessage.get(), std::nullopt);
    EXPECT_FALSE(vm->isSubmitting.get());
}

}  // namespace
}  // namespace zd
