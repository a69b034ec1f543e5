/*
 * Shows the software updater's questions and notices as Qt dialogs. Each driver call builds its
 * text on the calling thread, then hands the widget work to onMain, which runs it at once on the
 * main thread or posts it to the main loop. Questions and notices are non-modal boxes that delete
 * themselves when closed. One progress dialog lives in progress_ from the first progress report
 * until the download completes, a verified file is offered or an error arrives.
 */
#include "shell/update_dialog.h"

#include <QMessageBox>
#include <QPushButton>

#include "foundation/update_item.h"
#include "runtime/task_queue.h"
#include "ui/theme.h"

namespace zd {

namespace {

// A non-blocking question whose answer goes to `reply` exactly once.
void ask(const QString& title, const QString& text, const QString& installLabel,
         std::function<void(SoftwareUpdaterUserDriver::Choice)> reply) {
    // Qt deletes the box when it closes, so nothing here owns it; open() returns at once and the
    // answer comes through finished.
    auto* box = new QMessageBox(QMessageBox::Information, title, text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* install = box->addButton(installLabel, QMessageBox::AcceptRole);
    box->addButton("Later", QMessageBox::RejectRole);
    box->setDefaultButton(install);
    Theme::styleDialog(box, install);
    // finished fires as the box closes. Any close other than by the install button, Later
    // included, answers later.
    QObject::connect(box, &QMessageBox::finished, box, [box, install, reply] {
        if (reply)
            reply(box->clickedButton() == install ? SoftwareUpdaterUserDriver::Choice::install
                                                  : SoftwareUpdaterUserDriver::Choice::later);
    });
    box->open();
}

void inform(const QString& title, const QString& text, QMessageBox::Icon icon = QMessageBox::Information) {
    auto* box = new QMessageBox(icon, title, text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    Theme::styleDialog(box, box->addButton(QMessageBox::Ok));
    box->open();
}

}  // namespace

UpdateDialog::UpdateDialog(std::optional<std::string> version) : version_(std::move(version)) {}
UpdateDialog::~UpdateDialog() = default;

void UpdateDialog::onMain(std::function<void()> work) {
    if (TaskQueue::isMainThread()) work();
    else TaskQueue::mainLoop()->post(std::move(work));
}

void UpdateDialog::showUserInitiatedUpdateCheck() {}

// The unnamed user-initiated flag is not read, so the same question is asked either way. Release
// notes, when present, follow the headline after a blank line.
void UpdateDialog::showUpdateFound(const UpdateItem& item, bool, std::function<void(Choice)> reply) {
    const QString text = QString("Zantiq Dictation %1 is available.%2")
                             .arg(QString::fromStdString(item.version),
                                  item.notes ? "\n\n" + QString::fromStdString(*item.notes) : QString());
    onMain([text, reply] { ask("Software Update", text, "Download", reply); });
}

void UpdateDialog::showUpdateNotFound() {
    // Which version that is, so the user can tell.
    const QString text = version_ ? QString("You're up to date: Zantiq Dictation %1 is the newest version.")
                                        .arg(QString::fromStdString(*version_))
                                  : QString("You're up to date.");
    onMain([text] { inform("Software Update", text); });
}

void UpdateDialog::showDownloadProgress(float fraction) {
    onMain([this, fraction] {
        if (!progress_) {
            // An empty cancel text leaves the dialog without a cancel button. The range 0 to 1000
            // gives steps of a tenth of a percent.
            progress_ = std::make_unique<QProgressDialog>("Downloading update...", QString(), 0, 1000);
            progress_->setWindowTitle("Software Update");
            // 0 shows the dialog at once instead of after Qt's usual delay.
            progress_->setMinimumDuration(0);
            Theme::styleDialog(progress_.get());
        }
        // E.g. fraction 0.25 sets 250; at 1.0 or above the dialog is closed right after being set.
        progress_->setValue(static_cast<int>(fraction * 1000));
        if (fraction >= 1.0f) progress_.reset();
    });
}

void UpdateDialog::showReadyToInstall(const UpdateItem& item, const std::filesystem::path& /*verifiedFile*/,
                                      std::function<void(Choice)> reply) {
    const QString text = QString("Zantiq Dictation %1 has been downloaded and verified.")
                             .arg(QString::fromStdString(item.version));
    onMain([this, text, reply] {
        // The progress dialog is closed so it does not stay open beside the question.
        progress_.reset();
        // The updater opens the package (checked against its digest and signature before this
        // offer) once the user agrees, and reports it if that fails.
        ask("Software Update", text, "Install", reply);
    });
}

void UpdateDialog::showUpdaterError(const Error& error) {
    const QString text = QString::fromStdString(error.userMessage());
    onMain([this, text] {
        // Any open progress dialog is closed so it is not left at a stale value behind the
        // warning.
        progress_.reset();
        inform("Software Update", text, QMessageBox::Warning);
    });
}

}  // namespace zd
