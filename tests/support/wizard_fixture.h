/*
 * Gives wizard tests a SetupWizardServices built from fakes, a temporary settings store and plain
 * fields the test sets, all on the hand-run main loop of MainLoopTest. SetUp must run before
 * services() or makeFlow(), since it creates the hotkey and preset services and the models folder
 * they use. Most of the services' lambdas read the fixture's fields when called, so a test can
 * change an answer such as trusted or serviceCheck midway, and they count calls in fields such as
 * monitoringStarts. settle() and pressNext() turn the loop and Qt's deferred deletions for five
 * rounds.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/hotkey_service.h"
#include "engine/model_preset_service.h"
#include "engine/model_storage.h"
#include "foundation/config_manager.h"
#include "foundation/hotkey_preset.h"
#include "foundation/logger_protocol.h"
#include "foundation/model_preset.h"
#include "support/add_model_preset_dependencies.h"
#include "support/fake_api_service.h"
#include "support/fake_clipboard.h"
#include "support/fake_logger.h"
#include "support/fake_microphone.h"
#include "support/fake_url_opener.h"
#include "support/main_loop_fixture.h"
#include "support/qt_app.h"
#include "support/temp_store.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "wizard/setup_wizard_services.h"

namespace zd::test {

// A wizard's surroundings made of fakes and temporary stores, on a hand-driven main queue.
class WizardTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        qtApp();
        // Both services get a Settings over the same defaults path and the fixture's own bus.
        hotkeys = std::make_shared<HotkeyService>(temp.defaults(), bus);
        presets = std::make_shared<ModelPresetService>(temp.defaults(), bus);
        modelsDir = temp.dir() / "models";
        std::filesystem::create_directories(modelsDir);
        config->set("website", ConfigValue("example.test"));
    }
    void TearDown() override {
        flushDeletes();
        MainLoopTest::TearDown();
    }

    // Runs the main queue and Qt's deferred deletions until both are quiet.
    void settle() {
        // Five rounds rather than one: a deletion may post more work to the queue, and that work
        // may schedule more deletions.
        for (int i = 0; i < 5; ++i) {
            loop->runUntilIdle();
            flushDeletes();
        }
    }
    // Deferred deletions are delivered only by an event loop; sending them here lets objects given
    // to deleteLater go away without running Qt's loop.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // What a step hands the wizard's frame: whether Next is enabled, its action, and how often it
    // asked to move on.
    void pressNext() {
        ASSERT_TRUE(nextAction);
        // Copied before the call, since the action may replace nextAction while it runs.
        auto action = nextAction;
        action();
        settle();
    }
    bool nextEnabled = false;
    std::function<void()> nextAction;
    int movedOn = 0;

    std::shared_ptr<AddModelPresetViewModel> makeFlow() {
        auto deps = test::addModelPresetDependencies(api, presets, logger);
        // Model files resolve inside modelsDir; a file name ModelStorage::modelPath rejects comes
        // back as an Error.
        deps.modelFileLocation = [dir = modelsDir](const Model& model) -> std::expected<std::filesystem::path, Error> {
            auto path = ModelStorage::modelPath(dir, model.file());
            if (!path) return std::unexpected(Error(path.error()));
            return *path;
        };
        // Time comes from the hand-driven loop, so the flow's timing follows the loop's clock
        // rather than the wall clock.
        deps.now = [l = loop] { return l->now(); };
        auto flow = std::make_shared<AddModelPresetViewModel>(std::move(deps));
        // Every flow is kept until the fixture ends, so a test can reach a flow the wizard made.
        flows.push_back(flow);
        return flow;
    }

    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    // The wizard's own: its observers never see another test's announcements.
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();

    SetupWizardServices services() {
        SetupWizardServices s;
        s.bus = bus;
        s.hotkeyService = hotkeys;
        // Lambdas that capture this read their field when called, so changing a field later
        // changes the answer.
        s.fnKeyUsageSetting = [this] { return fnUsage; };
        // A preset counts as taken when it equals one in desktopHotkeys.
        s.hotkeyTakenByDesktop = [this](const HotkeyPreset& p) { return std::ranges::find(desktopHotkeys, p) != desktopHotkeys.end(); };
        s.hasAccessibilityPermissions = [this] { return trusted; };
        s.startHotkeyMonitoring = [this] { ++monitoringStarts; };
        s.teardownHotkeys = [this] { ++teardowns; };
        s.openAccessibilitySettings = [this] {
            ++accessibilitySettingsOpened;
            return true;
        };
        s.openKeyboardSettings = [] {};
        s.microphone = microphone;
        s.checkService = [this] { return serviceCheck; };
        s.authorizeWithProvider = [this](OAuthProvider) {
            ++authorizations;
            return authorizeResult;
        };
        s.cancelSignIn = [this](OAuthProvider p) { cancelledSignIns.push_back(p); };
        s.hasRefreshToken = [this] { return refreshTokenStored; };
        s.fetchSignedInAccount = [this](std::function<void(std::optional<std::string>)> completion) {
            // The completion runs at once, on the calling thread, with whatever signedInAccount
            // holds then.
            completion(signedInAccount);
        };
        s.urlOpener = opener;
        s.config = config;
        s.logger = logger;
        s.modelPresetService = presets;
        s.makeAddModelPresetViewModel = [this] { return makeFlow(); };
        // True only when the path resolves and a file exists there; its content is not checked.
        s.modelFileExists = [dir = modelsDir](const ModelPreset& preset) {
            auto path = ModelStorage::modelPath(dir, preset.model().file());
            return path && std::filesystem::exists(*path);
        };
        s.environment = [this](const std::string& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            if (it == environment.end()) return std::nullopt;
            return it->second;
        };
        // Without the process's microphones no microphone is named.
        s.microphoneInUse = [] { return std::optional<std::string>(); };
        s.clipboard = clipboard;
        return s;
    }

    // Writes a model file and selects a preset over it.
    ModelPreset storeSelectedPreset(bool withFile) {
        Model model("base", "multilingual", 3, false, "ggml-base.bin", kAbcDigest, 1);
        ModelPreset preset = presets->addModelPreset(model, Language("de", "German"));
        presets->setSelectedModelPreset(preset);
        // The file holds the three bytes "abc"; with withFile false the selected preset points at
        // a file that is absent.
        if (withFile) std::ofstream(modelsDir / "ggml-base.bin") << "abc";
        settle();
        return preset;
    }

    static constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

    TempStore temp;
    std::filesystem::path modelsDir;
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<ModelPresetService> presets;
    std::shared_ptr<FakeAPIService> api = std::make_shared<FakeAPIService>();
    std::shared_ptr<FakeMicrophone> microphone =
        std::make_shared<FakeMicrophone>(MicrophoneAuthorization::Status::notDetermined);
    std::shared_ptr<FakeURLOpener> opener = std::make_shared<FakeURLOpener>();
    std::shared_ptr<test::FakeLogger> logger = std::make_shared<test::FakeLogger>();
    std::shared_ptr<ConfigManager> config = std::make_shared<ConfigManager>();
    std::vector<std::shared_ptr<AddModelPresetViewModel>> flows;
    std::map<std::string, std::string> environment;
    int fnUsage = 0;
    std::vector<HotkeyPreset> desktopHotkeys;  // combinations the desktop keeps for itself
    bool trusted = false;
    int monitoringStarts = 0;
    int teardowns = 0;
    int accessibilitySettingsOpened = 0;
    bool refreshTokenStored = false;
    std::optional<std::string> signedInAccount = std::string("me@example.com");
    // A default-constructed expected holds success, so sign-in and the service check succeed until
    // a test stores an error.
    std::expected<void, Error> authorizeResult;
    std::expected<void, Error> serviceCheck;  // what the look at the service's address finds
    std::atomic<int> authorizations{0};
    std::vector<OAuthProvider> cancelledSignIns;
};

}  // namespace zd::test
