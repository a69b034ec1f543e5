#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>

namespace zd {

// The question a signed-out user gets on closing the setup wizard: without a sign-in the program
// cannot dictate and has no tray icon, so closing the wizard would leave it running with nothing
// on screen. "Quit" ends the program, "Continue Setup" (the default, and Escape) keeps the wizard.
// Asked without a nested event loop: the answer comes later through `answer`. Main thread.
class QuitSetupQuestion {
public:
    static constexpr const char* title = "Quit Zantiq Dictation?";
    static constexpr const char* text = "You are not signed in yet, so Zantiq Dictation cannot dictate.";
    static constexpr const char* detail = "Quit now, or continue the setup to sign in.";
    static constexpr const char* signedInText = "The setup is not finished yet, so Zantiq Dictation cannot dictate.";
    static constexpr const char* signedInDetail = "Quit now, or continue the setup to finish it.";
    static constexpr const char* quitLabel = "Quit";
    static constexpr const char* continueLabel = "Continue Setup";

    // Opens the question over `window` (again in front when it is already open) and calls
    // `answer` with true for Quit, false for Continue Setup or a dismissed question. `signedIn`:
    // the sign-in is done and a later step is missing.
    void ask(QWidget* window, bool signedIn, std::function<void(bool quit)> answer);
    QMessageBox* box() const { return box_; }

private:
    QPointer<QMessageBox> box_;
};

}  // namespace zd
