/*
 * Shows the quit question as a window-modal box, one at a time, and reports the clicked button
 * later through a callback.
 */
#include "shell/quit_setup_question.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/theme.h"

namespace zd {

void QuitSetupQuestion::ask(QWidget* window, bool signedIn, std::function<void(bool)> answer) {
    // The QPointer goes null once the box closes and deletes itself, so only an open box is raised
    // again.
    if (box_) {
        box_->raise();
        box_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, signedIn ? signedInText : text, QMessageBox::NoButton, window);
    box->setObjectName("QuitSetupQuestion");
    box->setInformativeText(signedIn ? signedInDetail : detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* quit = box->addButton(quitLabel, QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(continueLabel, QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    Theme::styleDialog(box, keep);
    // finished fires on every close, Escape included, and only the Quit button counts as true.
    QObject::connect(box, &QMessageBox::finished, box, [box, quit, answer = std::move(answer)] {
        if (answer) answer(box->clickedButton() == quit);
    });
    box_ = box;
    box->open();
}

}  // namespace zd
