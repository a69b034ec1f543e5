/*
 * Tests for the feedback window and the help window, built on the WindowsTest fixture, whose
 * show() puts a view on screen and whose settle() lets queued work run before the checks.
 * FeedbackView gets a view model over a fake API that records each feedback call with its
 * completion. The tests press buttons and keys, then answer those recorded completions by hand to
 * play the server's reply. HelpView gets the fixture's defaults and a HotkeyService. Its tests
 * check the sidebar rows, the page stored in defaults, the placeholder for unlisted pages, and the
 * hotkey badges in an article.
 */
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/hotkey_service.h"
#include "foundation/settings_accessors.h"
#include "support/fake_api_service.h"
#include "ui/hotkey_badge_view.h"
#include "viewmodels/feedback_view_model.h"
#include "windows/dictation_instructions_view.h"
#include "windows/dictation_steps_view.h"
#include "windows/feedback_view.h"
#include "windows/help_callout_view.h"
#include "windows/help_view.h"
#include "windows_fixture.h"

namespace zd {
namespace {

class FeedbackViewTest : public test::WindowsTest {
protected:
    // Shared between the view model and the test, so the test can read feedbackCalls and answer
    // each completion itself.
    std::shared_ptr<test::FakeAPIService> api = std::make_shared<test::FakeAPIService>();

    std::unique_ptr<FeedbackView> make() {
        auto view = std::make_unique<FeedbackView>(std::make_shared<FeedbackViewModel>(api));
        show(view.get());
        return view;
    }
    // QComboBox::setCurrentIndex does not emit activated, which Qt sends only for user picks, so
    // the signal is emitted by hand to act like a user's choice.
    static void pickType(FeedbackView& view, int row) {
        view.typeMenu()->setCurrentIndex(row);
        emit view.typeMenu()->activated(row);
    }
};

TEST_F(FeedbackViewTest, SubmitNeedsATypeAndAMessageThatIsNotBlank) {
    auto view = make();
    // Row 0 is not a real type: with it chosen, Submit stays off even for a non-blank message, as
    // checked below.
    ASSERT_EQ(view->typeMenu()->count(), 3);
    EXPECT_EQ(view->typeMenu()->itemText(1), "Issue");
    EXPECT_EQ(view->typeMenu()->itemText(2), "Suggestion");
    EXPECT_FALSE(view->submitButton()->isEnabled());

    // A message of only spaces, tabs and newlines counts as blank even after a type is picked.
    view->messageEditor()->setPlainText(" \n\t\n ");
    settle();
    pickType(*view, 2);
    settle();
    EXPECT_FALSE(view->submitButton()->isEnabled());

    // The text is set without a settle, so the pick of row 0 and the text are judged together.
    view->messageEditor()->setPlainText("\nIt works\n");
    pickType(*view, 0);
    settle();
    EXPECT_FALSE(view->submitButton()->isEnabled());

    pickType(*view, 2);
    settle();
    EXPECT_TRUE(view->submitButton()->isEnabled());

    // Sent as typed; while it is on its way the button is off and the caption gone.
    view->submitButton()->click();
    settle();
    // The message goes out exactly as typed, with its leading and trailing newlines kept.
    ASSERT_EQ(api->feedbackCalls.size(), 1u);
    EXPECT_EQ(api->feedbackCalls[0].type, FeedbackType::suggestion);
    EXPECT_EQ(api->feedbackCalls[0].message, "\nIt works\n");
    EXPECT_FALSE(view->submitButton()->isEnabled());
    EXPECT_FALSE(view->caption()->isVisibleTo(view.get()));
    // While the first call has no answer, a direct submit() adds no second call.
    view->submit();
    EXPECT_EQ(api->feedbackCalls.size(), 1u);
}

// Escape closes the window as Help's does, from the message being typed and from the type menu.
TEST_F(FeedbackViewTest, EscapeClosesTheWindow) {
    // Each pass builds a fresh view, because the first pass closes its view.
    for (const char* from : {"message", "type menu"}) {
        auto view = make();
        view->messageEditor()->setPlainText("Half a sentence");
        // The cast gives both branches of the conditional the type QWidget*, since QPlainTextEdit*
        // and QComboBox* have no common type.
        QWidget* target = std::string(from) == "message" ? static_cast<QWidget*>(view->messageEditor()) : view->typeMenu();
        target->setFocus();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key synchronously, so visibility can be checked without a settle.
        QCoreApplication::sendEvent(target, &escape);
        EXPECT_FALSE(view->isVisible()) << from;
    }
}

TEST_F(FeedbackViewTest, AFailureStaysUntilTheNextSendAndSuccessShowsTheThankYou) {
    auto view = make();
    view->messageEditor()->setPlainText("Crash");
    pickType(*view, 1);
    settle();
    view->submitButton()->click();
    settle();
    // Answering the first recorded call with an error plays a lost connection; the banner then
    // shows that error's userMessage.
    api->feedbackCalls[0].completion(std::unexpected(Error(APIError::noNetworkConnection())));
    settle();
    EXPECT_TRUE(view->errorText()->isVisibleTo(view.get()));
    EXPECT_EQ(view->errorText()->text().toStdString(), Error(APIError::noNetworkConnection()).userMessage());
    EXPECT_TRUE(view->submitButton()->isEnabled());

    // Editing the message does not clear the error; only a new send does.
    view->messageEditor()->setPlainText("Crash again");
    settle();
    EXPECT_TRUE(view->errorText()->isVisibleTo(view.get()));

    view->submitButton()->click();
    settle();
    EXPECT_FALSE(view->errorText()->isVisibleTo(view.get()));
    // An empty expected value is a success, which turns the view into its thank-you state.
    api->feedbackCalls[1].completion({});
    settle();
    EXPECT_TRUE(view->showsSuccess());
    EXPECT_TRUE(view->closeButton()->isDefault());

    // Return activates "Close".
    bool dismissed = false;
    // setDismiss replaces the close action with a flag, so the test can see that Return reached
    // the default Close button.
    view->setDismiss([&] { dismissed = true; });
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(dismissed);
}

class HelpViewTest : public test::WindowsTest {
protected:
    std::shared_ptr<HotkeyService> hotkeys;
    void SetUp() override {
        WindowsTest::SetUp();
        // Built after the base SetUp, because it uses the fixture's defaults.
        hotkeys = std::make_shared<HotkeyService>(defaults, std::make_shared<EventBus>());
    }
    std::unique_ptr<HelpView> make() {
        auto view = std::make_unique<HelpView>(defaults, hotkeys);
        show(view.get());
        return view;
    }
    // Collects the item texts in order, so the whole sidebar can be compared in one check.
    static QStringList rows(const QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }
};

TEST(HelpPages, RawValuesSectionsAndTitles) {
    // Raw values are lower-case and hyphenated; a display title such as "Dictation" and the empty
    // text both give no page.
    EXPECT_EQ(HelpPage::fromRawValue("smart-mode"), HelpPage(HelpPage::smartMode));
    EXPECT_EQ(HelpPage::fromRawValue("Dictation"), std::nullopt);
    EXPECT_EQ(HelpPage::fromRawValue(""), std::nullopt);
    // A section's raw value carries a "-section" suffix, so it differs from the page of the same
    // name.
    EXPECT_EQ(HelpSection(HelpSection::releaseNotes).rawValue(), "release-notes-section");
    EXPECT_EQ(HelpPage(HelpPage::releaseNotes).rawValue(), "release-notes");
    const auto pages = HelpSection(HelpSection::troubleshooting).pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].title(), "Audio Input Issues");
    EXPECT_EQ(pages[1].icon(), "lock.shield");
}

// Escape pressed anywhere in the window (the list of pages has the focus) closes it.
TEST_F(HelpViewTest, EscapeClosesTheWindow) {
    auto view = make();
    ASSERT_TRUE(view->isVisible());
    // Found by its object name, so the key goes to the list rather than to the window.
    auto* list = view->findChild<QListWidget*>("helpSidebar");
    ASSERT_TRUE(list);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &escape);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(HelpViewTest, OnlyTheDictationModesAreListedAndNothingIsStoredUntilAPick) {
    auto view = make();
    // Row 0 is the "Dictation Modes" heading, so the Dictation page sits at row 1.
    EXPECT_EQ(rows(view->sidebar()), (QStringList{"Dictation Modes", "Dictation", "Smart Mode", "Edit Mode"}));
    EXPECT_EQ(view->selectedPage(), HelpPage::dictation);
    EXPECT_EQ(view->sidebar()->currentRow(), 1);
    EXPECT_NE(dynamic_cast<DictationInstructionsView*>(view->detail()), nullptr);
    EXPECT_FALSE(defaults->contains(HelpView::lastSelectedPageKey));

    // Picking row 3 selects Edit Mode and only then writes its raw value "edit-mode" to defaults.
    view->sidebar()->setCurrentRow(3);
    settle();
    EXPECT_EQ(view->selectedPage(), HelpPage::editMode);
    EXPECT_EQ(defaults->string(HelpView::lastSelectedPageKey), "edit-mode");
}

TEST_F(HelpViewTest, RestoresTheStoredPageAndShowsAPlaceholderForUnlistedOnes) {
    defaults->set(HelpView::lastSelectedPageKey, "smart-mode");
    // The temporary view is destroyed at the end of this statement, before the next stored value
    // is set.
    EXPECT_EQ(make()->selectedPage(), HelpPage::smartMode);

    defaults->set(HelpView::lastSelectedPageKey, "permissions");
    auto view = make();
    EXPECT_EQ(view->selectedPage(), HelpPage::permissions);
    // Permissions has no sidebar row, so no row is selected and the detail is the "comingSoon"
    // placeholder, titled with the page's name.
    EXPECT_EQ(view->detail()->objectName(), "comingSoon");
    EXPECT_TRUE(view->sidebar()->selectedItems().isEmpty());
    QStringList texts;
    for (auto* label : view->detail()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Permissions"));
    EXPECT_TRUE(texts.contains("This help article is coming soon."));

    // A text that names no page leaves the selection and the stored text alone.
    defaults->set(HelpView::lastSelectedPageKey, "Dictation");
    auto unknown = make();
    // The unknown text falls back to the Dictation page and is not rewritten.
    EXPECT_EQ(unknown->selectedPage(), HelpPage::dictation);
    EXPECT_EQ(defaults->string(HelpView::lastSelectedPageKey), "Dictation");
}

TEST_F(HelpViewTest, ArticleStepsShowTheCurrentHotkeyAndFollowItsChanges) {
    // Set in defaults before the article is built, so the first badges already show this preset.
    setRecordingHotkeyPreset(*defaults, HotkeyPreset(63, 0));
    DictationInstructionsView article(hotkeys);
    show(&article);
    auto* steps = dynamic_cast<HowToStepsView*>(article.steps());
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->badges().size(), 2);
    EXPECT_EQ(steps->badges()[0]->text(), "Right Ctrl");
    EXPECT_EQ(article.tips()->content(), QStringList{QString::fromUtf8("Record in paragraphs\u2014stop and start as you go")});
    EXPECT_EQ(HelpCalloutView::label(article.tips()->type()), "Tips");

    // The change reaches the badges later, so runUntil runs the loop until the second badge shows
    // it; the first badge is checked after that.
    hotkeys->setRecordingHotkeyPreset(HotkeyPreset(49, 0x80000));
    ASSERT_TRUE(loop->runUntil([&] { return steps->badges()[1]->text() == QString("Alt + Space"); }));
    EXPECT_EQ(steps->badges()[0]->text(), QString("Alt + Space"));
}

}  // namespace
}  // namespace zd
