// The update dialog with the real update engine: a verified release the user agrees to install is
// handed exactly once to the desktop's installer for Debian packages (a recording application
// registered for application/vnd.debian.binary-package in this test's own XDG folders), and no
// error follows; without such an application the user is told so.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/software_updater.h"
#include "platform/http_transport.h"
#include "platform/package_installer.h"
#include "runtime/task_queue.h"
#include "shell/qt_main_executor.h"
#include "shell/update_dialog.h"
#include "support/fake_logger.h"
#include "support/fake_software_updater_delegate.h"
#include "support/loopback_server.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace zd {
namespace {

namespace fs = std::filesystem;

// EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a terminating NUL, hence
// the extra byte; the resize to its returned length drops the NUL. For a 32-byte key the buffer
// holds 45 characters and 44 remain.
std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size))));
    return out;
}

// Lowercase hex, high nibble first, two characters per byte: the byte 0xA5 gives "a5", and the
// 32-byte digest gives 64 characters.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (const unsigned char b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

// Signs releases like the release tooling does.
struct SigningKey {
    // A fresh Ed25519 key is made for each fixture, so only releases signed in this test verify.
    SigningKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~SigningKey() { EVP_PKEY_free(key); }
    // Exports the raw public key as base64, the form the engine is given as options.publicKey.
    std::string publicKey() const {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        return base64(raw, length);
    }
    // Ed25519 signs in one pass with no separate digest, hence the null digest arguments; the
    // signature is 64 bytes and is returned in base64.
    std::string sign(const std::string& message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(context);
        return base64(signature, length);
    }
    EVP_PKEY* key;
};

// Returns an empty vector when the file does not exist, since the stream fails and the loop never
// runs; the tests use that to tell that the installer never ran.
std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Points the desktop's application lookup at this test's own XDG folders, serves a signed release
// and its feed from a loopback server, and puts back the environment and the main executor
// afterwards.
class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        previousExecutor_ = TaskQueue::mainExecutor();
        TaskQueue::setMainExecutor(std::make_shared<QtMainExecutor>());

        // The desktop's package installer: an application that notes what it was given, the
        // default for Debian packages in this test's own XDG folders (and no system folder).
        opened_ = dir_ / "opened.txt";
        // The script appends its arguments as one line per run, so the number of lines is the
        // number of times the installer was started.
        const fs::path script = dir_.write("bin/record-install", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                                                                     opened_.string() + "'\n");
        // Gives the owner execute permission, so the script can be run.
        fs::permissions(script, fs::perms::owner_all);
        // Registers the script for Debian packages; %f passes it the file's path.
        dir_.write("data/applications/zd-test-installer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test Installer\nExec=" + script.string() +
                       " %f\nMimeType=application/vnd.debian.binary-package;\n");
        dir_.write("config/mimeapps.list",
                   "[Default Applications]\napplication/vnd.debian.binary-package=zd-test-installer.desktop\n");
        // An existing but empty folder for the system lists below, so no registration outside this
        // test is found.
        dir_.write("empty/.keep", "");
        // Keeps each previous value, with nullopt for an unset variable, so that TearDown can put
        // back exactly what was there.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            previousEnvironment_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir_.path() / "empty").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir_.path() / "empty").c_str(), 1);
        // With no current desktop, no desktop-specific mimeapps list is consulted, only the one
        // written here.
        unsetenv("XDG_CURRENT_DESKTOP");

        // The digest and the served body are taken from the same bytes, so the download passes the
        // engine's checksum check.
        const std::string release = std::string(50000, 'R') + "release";
        test::LoopbackResponse file;
        file.body = release;
        file.contentType = "application/octet-stream";
        server_.always("GET", "/ZantiqDictation-2.0.0.deb", file);
        UpdateItem item;
        item.version = "2.0.0";
        item.build = "5";
        item.url = server_.baseUrl() + "/ZantiqDictation-2.0.0.deb";
        item.sha256 = sha256Hex(release);
        // Signed with the same key whose public half engineOptions passes to the engine, so the
        // release verifies.
        item.signature = key_.sign(item.signedMessage());
        test::LoopbackResponse feed;
        feed.body = item.toJSON().dump();
        server_.always("GET", "/feed", feed);
        feed_.url = server_.baseUrl() + "/feed";
    }
    void TearDown() override {
        // The updater is invalidated before it is released.
        if (updater_) updater_->invalidate();
        updater_.reset();
        for (const auto& [name, value] : previousEnvironment_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // What the updater posted runs while the Qt executor is still installed, before any widget
        // is closed.
        drainMainQueue();
        // Closing and deleting every top-level widget keeps a message box from reaching the next
        // test.
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TaskQueue::setMainExecutor(previousExecutor_);
    }

    // Runs the main loop until what was posted to the main queue before this call has run.
    static bool drainMainQueue() {
        // The flag is shared with the posted task, so it stays valid even if the wait times out
        // and this call returns first.
        auto drained = std::make_shared<bool>(false);
        TaskQueue::mainLoop()->post([drained] { *drained = true; });
        return test::waitUntil([&] { return *drained; }, 10s, test::turnQtLoop);
    }

    // The visible message box that has a button labelled `label`, once the main loop shows it.
    QAbstractButton* waitForButton(const QString& label) {
        // Returns null if no such button shows within 20 seconds; when several match, the last one
        // found is returned.
        QAbstractButton* found = nullptr;
        test::waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == label) found = button;
                }
            }
            return found != nullptr;
        }, 20s, test::turnQtLoop);
        return found;
    }
    // The program's own transport and installer: the desktop's package installer.
    SoftwareUpdater::Options engineOptions() const {
        SoftwareUpdater::Options options;
        options.currentVersion = "1.0.0";
        options.currentBuild = "1";
        options.publicKey = key_.publicKey();
        options.downloadDirectory = dir_ / "updates";
        // Real HTTP to the loopback server, with the real installer below, so the whole path from
        // download to hand-over is exercised.
        options.transport = HTTPTransport::makeDefault("test.updater.feed");
        // One PackageInstaller is made here and kept by the lambda; each downloaded file is passed
        // to its install.
        options.installer = [installer = PackageInstaller::make()](const fs::path& file) {
            return installer->install(file);
        };
        return options;
    }
    int visibleWarnings() const {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->icon() == QMessageBox::Warning) ++count;
        }
        return count;
    }

    test::TempDir dir_;
    fs::path opened_;
    std::vector<std::pair<std::string, std::optional<std::string>>> previousEnvironment_;
    std::shared_ptr<MainExecutor> previousExecutor_;
    SigningKey key_;
    test::LoopbackServer server_;
    test::FakeSoftwareUpdaterDelegate feed_;
    std::shared_ptr<SoftwareUpdater> updater_;
};

TEST_F(UpdateDialogTest, AnAgreedInstallHandsTheVerifiedPackageToTheInstallerOnceAndReportsNoError) {
    SoftwareUpdater::Options options = engineOptions();
    const auto logger = std::make_shared<test::FakeLogger>();
    options.logger = logger;
    // The engine gets the feed delegate, a dialog and the options; the dialog's buttons below
    // drive the download and the install.
    updater_ = std::make_shared<SoftwareUpdater>(&feed_, std::make_shared<UpdateDialog>(std::nullopt), std::move(options));
    updater_->checkForUpdates();

    QAbstractButton* download = waitForButton("Download");
    ASSERT_NE(download, nullptr);
    download->click();
    QAbstractButton* install = waitForButton("Install");
    ASSERT_NE(install, nullptr);
    install->click();

    // The saved file is named from the item's version and build, 2.0.0 and 5, not from the URL's
    // file name.
    const fs::path expected = dir_ / "updates" / "ZantiqDictation-2.0.0-5.deb";
    // The script has written at least one line once the installer has been started.
    ASSERT_TRUE(test::waitUntil([&] { return !lines(opened_).empty(); }, 10s, test::turnQtLoop));
    // Once the updater is idle again the hand-over is over, and an error it reported has been
    // posted to the main queue; one more turn of it shows that.
    ASSERT_TRUE(test::waitUntil([&] { return updater_->isIdle(); }, 20s, test::turnQtLoop));
    ASSERT_TRUE(drainMainQueue());
    // The hand-over is logged exactly once, under the file's name.
    EXPECT_EQ(logger->count("Update opened for installation: " + expected.filename().string()), 1u);
    // A single line holding only the path shows the installer was started once, with just the
    // downloaded file.
    EXPECT_EQ(lines(opened_), std::vector<std::string>{expected.string()});
    EXPECT_EQ(visibleWarnings(), 0);
    // The downloaded package is still in place after the hand-over.
    EXPECT_TRUE(fs::is_regular_file(expected));
}

// Without an application for Debian packages the agreed install ends in a warning that says so.
TEST_F(UpdateDialogTest, WithoutARegisteredInstallerTheUserIsToldSo) {
    // With both the default entry and the desktop entry gone, no application is registered for
    // Debian packages.
    fs::remove(dir_.path() / "config" / "mimeapps.list");
    fs::remove(dir_.path() / "data" / "applications" / "zd-test-installer.desktop");
    SoftwareUpdater::Options options = engineOptions();
    options.logger = std::make_shared<test::FakeLogger>();
    updater_ = std::make_shared<SoftwareUpdater>(&feed_, std::make_shared<UpdateDialog>(std::nullopt), std::move(options));
    updater_->checkForUpdates();

    QAbstractButton* download = waitForButton("Download");
    ASSERT_NE(download, nullptr);
    download->click();
    QAbstractButton* install = waitForButton("Install");
    ASSERT_NE(install, nullptr);
    install->click();

    QMessageBox* warning = nullptr;
    test::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->icon() == QMessageBox::Warning) warning = box;
        }
        return warning != nullptr;
    }, 20s, test::turnQtLoop);
    ASSERT_NE(warning, nullptr);
    const std::string text = (warning->text() + "\n" + warning->informativeText()).toStdString();
    EXPECT_NE(text.find("No application to install software packages"), std::string::npos) << text;
    // The warning names the downloaded file.
    EXPECT_NE(text.find((dir_ / "updates" / "ZantiqDictation-2.0.0-5.deb").string()), std::string::npos) << text;
    // The script never ran, so it wrote nothing.
    EXPECT_TRUE(lines(opened_).empty());
}

}  // namespace
}  // namespace zd
