#include "shell/quit_setup_question.h"

#include <QMessageBox>
#include <QPushButton>

namespace zd {

void QuitSetupQuestion::ask(QWidget* window, std::function<void(bool)> answer) {
    if (box_) {
        box_->raise();
        box_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, window);
    box->setObjectName("QuitSetupQuestion");
    box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* quit = box->addButton(quitLabel, QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(continueLabel, QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    QObject::connect(box, &QMessageBox::finished, box, [box, quit, answer = std::move(answer)] {
        if (answer) answer(box->clickedButton() == quit);
    });
    box_ = box;
    box->open();
}

}  // namespace zd
