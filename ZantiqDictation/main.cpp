// Zantiq Dictation: the tray application. One instance per user session; a later start hands its
// request (an action such as --toggle, a sign-in callback address, or just "open") to the running
// one and exits.
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/whisper_wrapper.h"
#include "foundation/config_manager.h"
#include "foundation/logger.h"
#include "foundation/logger_protocol.h"
#include "platform/desktop_session.h"
#include "platform/linux/atspi/atspi_thread.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/termination_hooks.h"
#include "platform/url_scheme_handler.h"
#include "platform/web_auth_session.h"
#include "platform/window_activation.h"
#include "runtime/task_queue.h"
#include "runtime/main_thread_watch.h"
#include "shell/app_delegate.h"
#include "shell/launch_actions.h"
#include "shell/launch_request.h"
#include "shell/live_app_services.h"
#include "shell/qt_main_executor.h"
#include "shell/quit_shortcut.h"
#include "shell/session_requirement.h"
#include "shell/single_instance.h"

namespace {

std::string callbackScheme() {
    const auto value = zd::ConfigManager::shared()->get("internal_routes.base_url");
    return value && value->asString() ? *value->asString() : std::string("zantiqdictation");
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A sign-in callback carries a one-time code, and other users can read a process's command line
// (/proc/PID/cmdline shows these bytes): such an argument is copied and blanked before anything
// else runs in the process. The dynamic loader calls the program's pre-initialisers before the
// initialisers of any library (Qt, ICU, whisper.cpp...), so the code stays on the command line
// only while the loader maps the libraries. Nothing is initialised yet, the C++ and C libraries'
// allocators included: the copies go to storage of their own.
constexpr int kHideableArguments = 16;
char gHiddenText[8192];
const char* gHiddenArguments[kHideableArguments] = {};  // by argv index; null where nothing was hidden

bool carriesCode(const char* argument) { return std::strchr(argument, ':') && std::strstr(argument, "code="); }

void hideCodesEarly(int argc, char** argv, char**) {
    if (!argv) return;
    size_t used = 0;
    for (int i = 1; i < argc && i < kHideableArguments; ++i) {
        if (!argv[i] || !carriesCode(argv[i])) continue;
        const size_t length = std::strlen(argv[i]);
        if (used + length + 1 > sizeof gHiddenText) return;  // main blanks what is left, a moment later
        std::memcpy(gHiddenText + used, argv[i], length + 1);
        gHiddenArguments[i] = gHiddenText + used;
        used += length + 1;
        std::memset(argv[i], 'x', length);
    }
}

[[gnu::used, gnu::section(".preinit_array")]] void (*hideCodesAtStart)(int, char**, char**) = &hideCodesEarly;

// argv[i] as it was given, before the early blanking.
std::string argumentAsGiven(char** argv, int i) {
    if (i < kHideableArguments && gHiddenArguments[i]) return gHiddenArguments[i];
    return argv[i];
}

// How long the accessibility bus has at start to show that it answers (see main).
constexpr std::chrono::milliseconds kAccessibilityBusLimit{1000};

// This start's request from its arguments, blanking the sign-in codes on the command line; or the
// exit status of a start that only parses (a wrong argument, --help).
std::expected<zd::LaunchRequest, int> readRequest(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(argumentAsGiven(argv, i));
        // Blanked before main already, unless the loader ran no pre-initialisers.
        if (carriesCode(argv[i])) std::memset(argv[i], 'x', std::strlen(argv[i]));
    }
    auto parsed = zd::LaunchRequest::parse(arguments, callbackScheme());
    if (!parsed) {
        std::fprintf(stderr, "ZantiqDictation: %s\n\n%s", parsed.error().c_str(), zd::LaunchRequest::usage(argv[0]).c_str());
        return std::unexpected(2);
    }
    if (parsed->action == zd::LaunchRequest::Action::help) {
        std::fputs(zd::LaunchRequest::usage(argv[0]).c_str(), stdout);
        return std::unexpected(0);
    }
    return std::move(*parsed);
}

// Tells of a session the program cannot work in, in a window and a notice; the exit status.
int refuseSession(int argc, char** argv, const zd::DesktopNotifier::Notice& missing,
                  const std::shared_ptr<zd::Logger>& logger) {
    std::fprintf(stderr, "ZantiqDictation: %s. %s\n", missing.title.c_str(), missing.body.c_str());
    QApplication app(argc, argv);
    zd::TaskQueue::setMainExecutor(std::make_shared<zd::QtMainExecutor>());
    zd::DesktopNotifier notifier(logger);
    notifier.notify(missing, [](const zd::DesktopNotifier::Notice&) { return std::string("the window opened here"); });
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(missing.title), QString::fromStdString(missing.body),
                    QMessageBox::Ok);
    box.exec();
    return 1;
}

// A compositor that took the session probe's connection and did not answer it (a stopped one):
// the program's windows and keys would wait on it without end, so the start ends, saying why, on
// the terminal (a notice would need the compositor to show it). True when it did.
bool compositorSilent(const zd::DesktopSession& session) {
    if (!session.compositorSilent) return false;
    const std::string display = environment("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "ZantiqDictation: The session's compositor (WAYLAND_DISPLAY %s) did not answer within %lld seconds: "
                 "it may be stopped. Start Zantiq Dictation again once the desktop answers.\n",
                 display.empty() ? "wayland-0" : display.c_str(),
                 static_cast<long long>(zd::DesktopSession::compositorLimit.count()));
    return true;
}

// What the launcher gave this start to bring a window forward with; the display toolkit takes
// both out of the environment when it starts.
void takeActivation(zd::LaunchRequest& request) {
    request.activation.startupId = environment("DESKTOP_STARTUP_ID");
    request.activation.activationToken = environment("XDG_ACTIVATION_TOKEN");
    if (!environment("DISPLAY").empty()) request.activation.userTime = zd::WindowActivation::serverTime();
}

// Claims the single instance, or hands the request to the running one: the exit status of a start
// that ends here, none for the start that runs the program.
std::optional<int> claimOrHandOver(zd::SingleInstance& instance, const zd::LaunchRequest& request) {
    const auto outcome = instance.claimOrHandOver(request);
    if (!outcome) {
        std::fprintf(stderr, "ZantiqDictation: %s\n", outcome.error().c_str());
        return 1;
    }
    if (*outcome == zd::SingleInstance::Outcome::handedOver) return 0;
    if (*outcome == zd::SingleInstance::Outcome::notRunning) {
        std::fprintf(stderr, "ZantiqDictation: %s: Zantiq Dictation is not running.\n",
                     std::string(zd::LaunchRequest::optionName(request.action)).c_str());
        return 0;
    }
    return std::nullopt;
}

// Qt's accessibility bridge, made when the first window shows, connects to the accessibility bus
// on the main thread and waits for it (25 s while the bus does not answer). Whether the bus
// answers is asked on a thread of its own while the program starts (see answerlessBusBridge).
std::future<bool> askAccessibilityBus() {
    std::packaged_task<bool()> askBus([] { return zd::AtspiThread::busAnswers(kAccessibilityBusLimit); });
    std::future<bool> busAnswers = askBus.get_future();
    std::thread(std::move(askBus)).detach();
    // The bridge also asks the bus's launcher whether assistive technologies are on, with two
    // calls that wait on the main thread. Taken as on, it skips them and asks for the bus's
    // address without waiting. The program works only where that bus is on anyway (its trust
    // check), so the bridge is what it would be there.
    if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return busAnswers;
}

// A bus that did not answer in time gets a bridge made now, before the first window, pointed at no
// bus: this run's own windows are not shown to assistive technologies, and nothing waits for the
// bus. The answer is waited for no longer than the question's own limit. True when the bus was
// silent.
bool answerlessBusBridge(std::future<bool>& busAnswers) {
    const bool busSilent =
        busAnswers.wait_for(kAccessibilityBusLimit + std::chrono::milliseconds(200)) != std::future_status::ready ||
        !busAnswers.get();
    if (!busSilent) return false;
    const QByteArray given = qgetenv("AT_SPI_BUS_ADDRESS");
    qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null");
    (void)QAccessible::isActive();
    if (given.isEmpty()) qunsetenv("AT_SPI_BUS_ADDRESS");
    else qputenv("AT_SPI_BUS_ADDRESS", given);
    return true;
}

void nameApplication() {
    QApplication::setApplicationName("Zantiq Dictation");
    QApplication::setOrganizationDomain("zantiqdictation.com");
    QApplication::setDesktopFileName("com.zantiqdictation.ZantiqDictation");
    QApplication::setQuitOnLastWindowClosed(false);
}

// The main queue runs on Qt's event loop from here on.
std::shared_ptr<zd::QtMainExecutor> startMainQueue() {
    auto executor = std::make_shared<zd::QtMainExecutor>();
    zd::TaskQueue::setMainExecutor(executor);
    // The benchmarks' heartbeat on the main queue (tools/bench).
    if (const std::string watch = environment("ZD_MAIN_THREAD_WATCH"); !watch.empty()) zd::MainThreadWatch::start(watch);
    return executor;
}

// Later starts hand their requests to the running copy, which acts on them.
void listenForLaterStarts(zd::SingleInstance& instance, zd::LaunchActions& launchActions,
                          const std::shared_ptr<zd::LoggerProtocol>& logger) {
    if (auto listening = instance.listen([&launchActions](zd::LaunchRequest later) { launchActions.handle(later); });
        !listening)
        logger->error("Single instance: " + listening.error());
}

// A terminating signal ends the run as a quit does, and the process then ends with it. The
// windows are closed as for a quit, but one that refuses does not keep the loop going. The
// signals' thread hands the end to the main thread through the main queue.
std::function<void(int)> quitOnMainThread(std::shared_ptr<zd::QtMainExecutor> executor,
                                          std::shared_ptr<zd::LoggerProtocol> logger) {
    return [executor, logger](int signo) {
        executor->post([logger, signo] {
            const char* name = sigabbrev_np(signo);
            logger->log("Ending the program on " +
                            (name ? "SIG" + std::string(name) : "signal " + std::to_string(signo)),
                        zd::LogLevel::info);
            QCoreApplication::quit();
            QCoreApplication::exit(0);
        });
    };
}

// The browser hands the sign-in callback to whatever the desktop knows as the scheme's handler:
// makes sure that is this program, wherever it runs from.
void registerCallbackScheme(std::shared_ptr<zd::URLSchemeHandler> handler, const std::shared_ptr<zd::LoggerProtocol>& logger) {
    zd::TaskQueue::workerPool()->post([scheme = callbackScheme(), handler = std::move(handler), logger] {
        using Outcome = zd::URLSchemeHandler::Outcome;
        const Outcome outcome = handler->ensureRegistered(scheme);
        const char* text = outcome == Outcome::registered          ? "registered"
                           : outcome == Outcome::alreadyRegistered ? "already registered"
                           : outcome == Outcome::ownedByAnotherCopy ? "handled by another installed copy"
                                                                    : "could not be registered";
        logger->log("Sign-in callback scheme " + scheme + ": " + text,
                    outcome == Outcome::failed ? zd::LogLevel::error : zd::LogLevel::info);
    });
}

// How long the end of the run waits for the worker pool's work in hand, and for the transcription
// thread's (a model still loading, the release of the last one).
constexpr std::chrono::milliseconds kWorkersEndLimit{5000};
constexpr std::chrono::milliseconds kInferenceEndLimit{5000};

// The end of the run, once the event loop has returned and the delegate with its windows is gone:
// what was made goes in the reverse order of its making. The root first: its services, with the
// compositor's connection that only its clipboard and key poster held, then the threads its
// backends talk to other programs on (the keyring's, the sound server's connection, the
// accessibility thread, whose questions not begun are given up); then the work posted to the main
// loop that it will not run, with what that holds; then the runtime's threads, on which every
// service ran its work: the timers and the worker pool (its queued work done). Work still waiting
// for another program on a backend's thread is let go when that thread ends, so it does not hold
// the pool to its deadline. A thread still inside another program's call at its limit is left to
// end with the process, and the log says so. The transcription thread ends after the root, whose
// engine released its model there; one still busy at its limit would run on while the process
// takes whisper.cpp's static data down, so the process then ends without that: false.
bool endRun(std::shared_ptr<zd::LiveAppServices> root, zd::QtMainExecutor& executor,
            const std::shared_ptr<zd::LoggerProtocol>& logger) {
    root.reset();
    const bool inferenceEnded = zd::WhisperWrapper::endInferenceThread(kInferenceEndLimit);
    if (!inferenceEnded)
        logger->error("The transcription thread was still busy at the end of the run; the process ends without "
                      "its libraries' own end");
    QCoreApplication::removePostedEvents(&executor);
    if (const int busy = zd::TaskQueue::endBackgroundThreads(kWorkersEndLimit); busy > 0)
        logger->error(std::to_string(busy) + " worker thread" + (busy == 1 ? " was" : "s were") +
                      " still busy at the end of the run; left to end with the process");
    // What the pool's last work posted to the main loop.
    QCoreApplication::removePostedEvents(&executor);
    return inferenceEnded;
}

// How long a terminating signal (the session's end, Ctrl+C) waits for the orderly end before the
// process ends without it, its termination hooks run on the signal thread: the end's own limits
// (the transcription in hand stopped and the recording kept, 10 s each at most; the backends'
// threads, 2 s; the transcription thread and the worker pool, above, 5 s each: 32 s in all) and
// 5 s more for the main loop to reach the request and for the root to go. Only a main thread that
// does not come back (frozen) is cut off.
constexpr std::chrono::milliseconds kSignalEndLimit{37000};

// The run of the running copy: the delegate over the root, until the event loop returns; then the
// orderly end (see endRun). What it makes lives until it returns, past the end of the run: a
// signal during the end still finds its hook. The exit status.
int runProgram(QApplication& app, std::shared_ptr<zd::LiveAppServices> root, zd::SingleInstance& instance,
               const zd::LaunchRequest& request, const std::shared_ptr<zd::QtMainExecutor>& executor, bool busSilent) {
    const std::shared_ptr<zd::LoggerProtocol> logger = root->process().logger;
    if (busSilent)
        logger->log("The accessibility bus did not answer at start; the program's windows are not shown to "
                    "assistive technologies in this run.",
                    zd::LogCategory::ui, zd::LogLevel::error);
    auto delegate = zd::AppDelegate::make(root->services(), root->windows());
    std::weak_ptr<zd::AppDelegate> weakDelegate = delegate;
    zd::QuitShortcut quitShortcut(&app, [weakDelegate] {
        if (auto d = weakDelegate.lock()) d->quit();
    });
    zd::LaunchActions launchActions(weakDelegate, logger, &zd::WebAuthSession::deliverCallback);
    listenForLaterStarts(instance, launchActions, logger);
    zd::TerminationHooks::QuitOnSignal quitOnSignal(quitOnMainThread(executor, logger), kSignalEndLimit);

    delegate->start();
    // This start's own request: its sign-in callbacks, or an action once the routing has run. A
    // plain first start needs nothing more: the routing shows what it must.
    if (request.action != zd::LaunchRequest::Action::open || !request.callbacks.empty()) launchActions.handle(request);
    registerCallbackScheme(zd::URLSchemeHandler::makeDefault(), logger);

    const int status = app.exec();
    delegate->prepareToQuit();
    delegate.reset();
    if (!endRun(std::move(root), *executor, logger)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any connection to the display: several threads talk to it.
    zd::X11Display::initThreads();

    auto read = readRequest(argc, argv);
    if (!read) return read.error();
    zd::LaunchRequest request = std::move(*read);
    // A session the program cannot work in is told at once, in a window and a notice, whatever
    // this start was asked to do. Only a session without an X display can lack what it needs; in
    // any other the session is probed once this start is the running copy, so that a start that
    // hands its request over asks nothing of the compositor (which may be stopped) and ends at once.
    if (environment("DISPLAY").empty()) {
        const zd::DesktopSession& session = zd::DesktopSession::current();
        if (compositorSilent(session)) return 1;
        if (const auto missing = zd::SessionRequirement::missing(session, false))
            return refuseSession(argc, argv, *missing, zd::Logger::shared());
    }
    takeActivation(request);

    // A start that finds the program running hands its request over without opening a window,
    // before it asks the desktop anything: a sign-in callback's one-time code leaves this
    // process's command line (and its opener's, which waits for it) as soon as it can.
    const auto runtimeDirectory = zd::SingleInstance::defaultDirectory();
    if (!runtimeDirectory) {
        std::fprintf(stderr, "ZantiqDictation: %s\n", runtimeDirectory.error().c_str());
        return 1;
    }
    zd::SingleInstance instance(*runtimeDirectory);
    if (const auto ended = claimOrHandOver(instance, request)) return *ended;

    // The running copy: the session, probed once; the root hands it to whatever asks how this
    // desktop works.
    const zd::DesktopSession& session = zd::DesktopSession::current();
    if (compositorSilent(session)) return 1;
    zd::DesktopSession::prepareToolkit(session);

    std::future<bool> busAnswers = askAccessibilityBus();
    QApplication app(argc, argv);
    nameApplication();
    const auto executor = startMainQueue();
    const bool busSilent = answerlessBusBridge(busAnswers);

    // The root: every service of the run, built once and handed to what uses it.
    auto root = zd::LiveAppServices::make(session, zd::Logger::shared());
    return runProgram(app, std::move(root), instance, request, executor, busSilent);
}
