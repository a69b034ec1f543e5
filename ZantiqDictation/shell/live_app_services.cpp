/*
 * Builds the live service graph once and hands it to the shell. make starts the backends' threads,
 * then buildProcessServices creates every process service over them. The constructor adds the
 * desktop notifier and the dictation services made from those same objects. services() returns
 * references into this object, which answers hotkey and session calls by forwarding them to the
 * hotkey manager, keychain, auth, app and network services. windows() returns factories that each
 * hold a share of the process services. Teardown runs in reverse, and the threads are stopped
 * last.
 */
#include "shell/live_app_services.h"

#include <QApplication>

#include "dictation/live_dictation_services.h"
#include "engine/context_service.h"
#include "engine/hot_key_manager.h"
#include "engine/hotkey_service.h"
#include "engine/microphone_service.h"
#include "engine/model_preset_service.h"
#include "engine/model_storage.h"
#include "engine/permission_service.h"
#include "foundation/app_updater.h"
#include "foundation/config_manager.h"
#include "foundation/keychain.h"
#include "foundation/launch_at_login_service.h"
#include "foundation/logger.h"
#include "foundation/network_monitor.h"
#include "platform/accessible.h"
#include "platform/accessibility_trust.h"
#include "platform/audio_converter.h"
#include "platform/audio_devices.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/google_sign_in.h"
#include "platform/http_transport.h"
#include "platform/key_event_source.h"
#include "platform/key_poster.h"
#include "platform/linux/desktop_backends.h"
#include "platform/microphone_authorization.h"
#include "platform/package_installer.h"
#include "platform/path_monitor.h"
#include "platform/rich_text.h"
#include "platform/settings.h"
#include "platform/url_launcher.h"
#include "platform/workspace.h"
#include "runtime/event_bus.h"
#include "service/api_service.h"
#include "service/app_service.h"
#include "service/apple_oauth_service.h"
#include "service/auth_service.h"
#include "service/google_oauth_service.h"
#include "service/keychain_service.h"
#include "service/oauth_service.h"
#include "service/user_service.h"
#include "shell/desktop_notifier.h"
#include "shell/status_bar_controller.h"
#include "shell/status_indicator_window_controller.h"
#include "shell/update_dialog.h"
#include "viewmodels/account_preferences_view_model.h"
#include "viewmodels/add_model_preset_view_model.h"
#include "viewmodels/feedback_view_model.h"
#include "viewmodels/app_container.h"
#include "viewmodels/general_preferences_view_model.h"
#include "viewmodels/sound_preferences_view_model.h"
#include "windows/help_view.h"

namespace zd {

namespace {

// How long the end of the run waits for each backend thread's call in hand (libatspi gives up on a
// program after a second, libsecret's cancelled calls end at once).
constexpr std::chrono::milliseconds kThreadsEndLimit{2000};

// Every service of the run, each built once and handed what it needs. The configuration, the
// logger and the settings file's store stay process-wide: the platform's own code reads the same
// ones before this root exists (the session check, the single-instance hand-over). The desktop's
// backends talk to other programs on `threads`.
std::shared_ptr<ProcessServices> buildProcessServices(const DesktopSession& session, const BackendThreads& threads,
                                                     const std::shared_ptr<Logger>& logger) {
    // Held through a shared pointer so that LiveAppServices and the window factories can each keep
    // it; each service below is made only after everything it is handed.
    auto s = std::make_shared<ProcessServices>();
    s->config = ConfigManager::shared();
    s->logger = logger;
    s->settings = Settings::shared();
    // Synced before the backends and services below read it.
    s->settings->sync();
    s->network = NetworkMonitor::create(PathMonitor::create(), logger);
    s->bus = std::make_shared<EventBus>();
    // The desktop's backends, one each for the run, chosen from the session.
    DesktopBackends backends = DesktopBackends::make(session, logger, s->settings, threads);
    s->accessibility = backends.accessibility;
    s->clipboard = backends.clipboard;
    s->keyPoster = backends.keyPoster;
    s->richText = RichText::make();
    s->workspace = backends.workspace;
    s->accessibilityTrust = backends.accessibilityTrust;
    s->microphoneAuthorization = MicrophoneAuthorization::make();
    s->urlLauncher = UrlLauncher::make();
    s->microphones = std::make_shared<MicrophoneService>(backends.audioDevices, s->bus);
    s->audioCapture = backends.makeAudioCapture();
    s->recordingVolumes = backends.recordingVolumes;
    // Device watching starts once the microphone service is built and the capture and volume
    // backends are stored.
    s->microphones->startObservingDeviceChanges();
    // The session and every backend it chose, as they serve now that they are made.
    s->logger->info(backends.inUse.describe());
    // The keychain combines the session's secret store with the configuration; the service over it
    // is shared by auth, the user service and OAuth.
    s->keychain = std::make_shared<KeychainService>(std::make_shared<Keychain>(backends.secretStore, s->config));
    // The client asks the account for its token and the account holds the client: the client
    // reaches the account through a weak link, so neither keeps the other alive.
    auto account = std::make_shared<std::weak_ptr<AuthService>>();
    s->api = APIService::make({s->config, s->logger, APIService::networkAvailability(s->config, s->network),
                               [account](bool force) -> std::expected<std::optional<std::string>, Error> {
                                   // Before the account is set, or once it has been destroyed, the
                                   // provider finds nothing and answers with no token rather than
                                   // an error.
                                   if (auto auth = account->lock()) return auth->getApiToken(force);
                                   return std::nullopt;
                               },
                               HTTPTransport::makeDefault("com.zantiqdictation.apiservice.session")});
    // Auth gets the keychain and the API client; right after it is made, the shared slot is filled
    // so that the client's token requests reach it.
    s->auth = AuthService::make(s->keychain, s->api, {s->logger, s->bus, AuthService::currentDeviceInformation, nullptr});
    *account = s->auth;
    s->app = AppService::make(s->auth, s->logger);
    s->user = std::make_shared<UserService>(s->api, s->keychain, s->bus);
    // The provider factory is called per provider asked for: Apple gets the configuration and URL
    // launcher, and any other provider gets the Google service over the single GoogleSignIn made
    // when this lambda was built.
    s->oauth = OAuthService::make(
        {s->keychain, s->api, s->bus, AuthService::currentDeviceInformation,
         [config = s->config, launcher = s->urlLauncher,
          google = GoogleSignIn::make(s->urlLauncher)](OAuthProvider provider) -> std::shared_ptr<OAuthProviderService> {
             if (provider == OAuthProvider::apple)
                 return std::make_shared<AppleOAuthService>(config, launcher);
             return std::make_shared<GoogleOAuthService>(config, google);
         },
         nullptr});
    s->presets = std::make_shared<ModelPresetService>(s->settings, s->bus);
    s->hotkeys = std::make_shared<HotkeyService>(s->settings, s->bus);
    // Granting a permission starts the hotkeys, whose manager asks the permissions: the service
    // reaches the manager through a weak link.
    auto hotKeyManager = std::make_shared<std::weak_ptr<HotKeyManager>>();
    // The callback does nothing until the manager is stored in the slot right after it is made;
    // from then on it starts hotkey monitoring.
    s->permissions = std::make_shared<PermissionService>(
        s->accessibilityTrust, s->microphoneAuthorization,
        [hotKeyManager] {
            if (auto manager = hotKeyManager->lock()) manager->startHotkeyMonitoring();
        },
        s->logger);
    s->hotKeyManager = std::make_shared<HotKeyManager>(
        s->permissions, backends.makeKeyEventSource, s->bus, s->logger);
    *hotKeyManager = s->hotKeyManager;
    // The context service is moved into the container; the indicator factory in windows() reaches
    // it through contextService().
    auto context = std::make_shared<ContextService>(s->accessibility, s->clipboard, s->keyPoster, s->workspace, logger);
    // The container also owns the launch-at-login service for the main app's login item, which
    // enableLaunchAtLogin uses.
    s->container = std::make_shared<AppContainer>(s->api, s->auth, std::move(context), s->presets, s->user,
                                                  std::make_shared<LaunchAtLoginService>(LoginItem::mainApp(), s->logger));
    return s;
}

// The version the configuration names, which the updater's "up to date" answer tells.
std::optional<std::string> runningVersion(const ConfigManager& config) {
    // No version key gives none; otherwise whatever asString answers is returned.
    const auto version = config.get("version");
    return version ? version->asString() : std::nullopt;
}

}  // namespace

std::shared_ptr<LiveAppServices> LiveAppServices::make(const DesktopSession& session, std::shared_ptr<Logger> logger) {
    // The backends' threads first: the services are made over them.
    BackendThreads threads = BackendThreads::start(logger);
    std::shared_ptr<const ProcessServices> process = buildProcessServices(session, threads, logger);
    // Owned by a shared pointer from the start, because services() hands out shared_from_this.
    return std::shared_ptr<LiveAppServices>(new LiveAppServices(std::move(threads), std::move(process), session));
}

// The notifier and the dictation services are made from process_, so they rely on it being
// initialized before them. The dictation services get a new audio converter; every other
// dependency is shared with the process services.
LiveAppServices::LiveAppServices(BackendThreads threads, std::shared_ptr<const ProcessServices> process,
                                 DesktopSession session)
    : threads_(std::move(threads)),
      process_(std::move(process)),
      session_(std::move(session)),
      notifier_(std::make_shared<DesktopNotifier>(process_->logger)),
      road_(std::make_unique<LiveDictationServices>(LiveDictationServices::Services{
          .container = process_->container,
          .permissions = process_->permissions,
          .presets = process_->presets,
          .settings = process_->settings,
          .logger = process_->logger,
          .config = process_->config,
          .microphones = process_->microphones,
          .converter = AudioConverter::make(),
          .capture = process_->audioCapture,
          .volumes = process_->recordingVolumes,
          .clipboard = process_->clipboard,
          .richText = process_->richText,
          .keyPoster = process_->keyPoster,
          .workspace = process_->workspace})) {}

LiveAppServices::~LiveAppServices() {
    // What uses the backends' threads goes first, in the reverse order of its making (with the
    // compositor's connection that only the clipboard and the key poster hold); then the threads.
    road_.reset();
    notifier_.reset();
    process_.reset();
    threads_.stop(kThreadsEndLimit);
}

AppServices LiveAppServices::services() {
    // This object itself appears twice and answers through the forwarding methods below. The
    // shared_from_this copy ties this object's lifetime to the services handed out.
    return AppServices{road_->road(*process_->logger), *this, *this, *process_->settings, *process_->bus,
                       shared_from_this()};
}

AppWindows LiveAppServices::windows() {
    AppWindows windows;
    windows.notifier = notifier_;
    windows.floatingWindows = session_.family == DesktopSession::Family::sway;
    // Each factory captures its own share of the process services and a copy of the session, so it
    // can still build after this call returns.
    windows.makeStatusBar = [process = process_, notifier = notifier_,
                             session = session_](std::weak_ptr<StatusBarActionDelegate> d) {
        return StatusBarController::make(std::move(d), process->hotkeys, process->presets, process->bus, notifier,
                                         process->logger, session);
    };
    // In a Wayland session the caret's frame is no position the indicator can be placed by.
    windows.makeIndicator = [process = process_, avoidsCaret = !session_.isWayland()](
                                std::shared_ptr<StatusIndicatorViewModel> vm) {
        return std::make_shared<StatusIndicatorWindowController>(std::move(vm), process->container->contextService(),
                                                                 process->accessibility, process->workspace,
                                                                 process->hotkeys, avoidsCaret);
    };
    windows.windowContents = true;
    // The wizard's services are assembled afresh from the process services and the session on each
    // call.
    windows.wizard = [process = process_, session = session_] { return SetupWizardServices::of(*process, session); };
    // Each call returns a new widget with no parent passed, so the caller takes ownership of it.
    windows.makeHelpView = [process = process_]() -> QWidget* { return new HelpView(process->settings, process->hotkeys); };
    windows.makeFeedbackViewModel = [api = process_->api] { return std::make_shared<FeedbackViewModel>(api); };
    // sway starts no autostart entries.
    windows.preferences = [process = process_, runsNoAutostart = session_.family == DesktopSession::Family::sway] {
        // The dependencies are rebuilt on each call; the view models inside are made only when
        // their factories are called.
        PreferencesView::Dependencies deps;
        deps.runsNoAutostart = runsNoAutostart;
        deps.settings = process->settings;
        deps.makeGeneralViewModel = [process] {
            return std::make_shared<GeneralPreferencesViewModel>(*process->container, process->settings, process->logger);
        };
        deps.makeSoundViewModel = [process] {
            return std::make_shared<SoundPreferencesViewModel>(process->microphones, process->settings, process->bus);
        };
        deps.languages.presetService = process->presets;
        deps.languages.bus = process->bus;
        deps.languages.makeAddViewModel = [process] {
            return AddModelPresetViewModel::make(process->api, process->presets, process->logger, process->config);
        };
        // A model with no storage path gives none; otherwise the path is passed through unchanged.
        deps.languages.modelFileLocation = [config = process->config](const Model& model) -> std::optional<std::filesystem::path> {
            auto path = ModelStorage::modelPath(config.get(), model);
            if (!path) return std::nullopt;
            return *path;
        };
        // The account section gets a new view model per call, a logout that forwards its reason to
        // auth, and the provider name stored under signedInProviderKey.
        deps.accountDependencies = [process] {
            AccountPreferencesView::Dependencies account;
            account.viewModel = std::make_shared<AccountPreferencesViewModel>(process->user);
            account.logout = [auth = process->auth](std::optional<Error> reason) { return auth->logout(std::move(reason)); };
            account.signedInProvider = [settings = process->settings] {
                return settings->string(AccountPreferencesView::signedInProviderKey);
            };
            return account;
        };
        return deps;
    };
    return windows;
}

// The hotkey calls below each forward directly to the process's hotkey manager.
void LiveAppServices::startHotkeyMonitoring() { process_->hotKeyManager->startHotkeyMonitoring(); }

void LiveAppServices::addHotKey(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress) {
    process_->hotKeyManager->addHotKey(keyCode, modifiers, std::move(onPress));
}

void LiveAppServices::removeHotKey(std::uint16_t keyCode, std::uint64_t modifiers) {
    process_->hotKeyManager->removeHotKey(keyCode, modifiers);
}

void LiveAppServices::grabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) {
    process_->hotKeyManager->grabHotKey(keyCode, modifiers);
}

void LiveAppServices::ungrabHotKey(std::uint16_t keyCode, std::uint64_t modifiers) {
    process_->hotKeyManager->ungrabHotKey(keyCode, modifiers);
}

bool LiveAppServices::listensOnlyToGrabbedKeys() { return process_->hotKeyManager->listensOnlyToGrabbedKeys(); }

std::optional<std::string> LiveAppServices::layoutProblem(std::uint16_t keyCode, std::uint64_t modifiers) {
    return process_->hotKeyManager->layoutProblem(keyCode, modifiers);
}

void LiveAppServices::teardownHotkeys() { process_->hotKeyManager->teardown(); }

// The stored recording hotkey comes from the hotkey settings service, not from the manager.
std::optional<HotkeyPreset> LiveAppServices::recordingHotkeyPreset() {
    return process_->hotkeys->getRecordingHotkeyPreset();
}

// Refresh token and keyring state come from the keychain service; authentication and logout come
// from auth.
bool LiveAppServices::hasRefreshToken() { return process_->keychain->hasRefreshToken(); }

bool LiveAppServices::isFullyAuthenticated() { return process_->auth->isFullyAuthenticated(); }

std::optional<std::string> LiveAppServices::keyringProblem() { return process_->keychain->keyringProblem(); }

std::expected<void, Error> LiveAppServices::logout(std::optional<Error> error) {
    return process_->auth->logout(std::move(error));
}

// The start-up check belongs to the app service; done is passed on unchanged.
void LiveAppServices::handleAppStart(std::function<void(AppStartResult)> done) {
    process_->app->handleAppStart(std::move(done));
}

std::expected<void, Error> LiveAppServices::enableLaunchAtLogin() {
    return process_->container->launchAtLoginService()->enable();
}

// The closure runs once the network monitor has its first answer; LaunchSequence makes the updater
// from there.
void LiveAppServices::executeWhenNetworkInitialized(std::function<void(bool)> closure) {
    process_->network->executeWhenInitialized(std::move(closure));
}

// Each call makes a separate updater with its own feed transport and package installer; only the
// API client, configuration and logger are shared.
std::shared_ptr<AppUpdater> LiveAppServices::makeUpdater() {
    SoftwareUpdater::Options engine;
    engine.downloadDirectory = SoftwareUpdater::defaultDownloadDirectory();
    engine.transport = HTTPTransport::makeDefault("com.zantiqdictation.updater.feed");
    // One installer is made with these options and reused for every install the updater asks for.
    engine.installer = [installer = PackageInstaller::make()](const std::filesystem::path& file) {
        return installer->install(file);
    };
    return std::make_shared<AppUpdater>(AppUpdater::Dependencies{
        .versionCheck = [api = process_->api](auto done) { api->checkVersion(std::move(done)); },
        .userDriver = std::make_shared<UpdateDialog>(runningVersion(*process_->config)),
        .config = process_->config,
        .logger = process_->logger,
        .updaterOptions = std::move(engine),
    });
}

// Asks Qt's event loop to exit; nothing else is done here.
void LiveAppServices::terminate() { QApplication::quit(); }

}  // namespace zd
