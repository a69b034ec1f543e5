/*
 * Adds a language preset. It asks the service for the model suited to this machine's memory,
 * reuses a matching file on disk or downloads one, verifies it and registers the preset for the
 * selected language. processModelSelection starts the chain, which runs through
 * useExistingModelOrDownload, downloadModel and startDownload to handleDownloadResult; that either
 * stores the file or schedules a timed retry. Each operation records generation_ when it is made.
 * cancelDownload and onDisappear increase generation_, and steps gated by isCurrent then end that
 * operation with false. Visible state changes mostly go through tasks posted to the main loop.
 */
#include "viewmodels/add_model_preset_view_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "engine/model_preset_service.h"
#include "engine/model_storage.h"
#include "engine/whisper_model_check.h"
#include "foundation/device_information_service.h"
#include "platform/file_system.h"
#include "runtime/task_queue.h"
#include "runtime/uuid.h"
#include "service/api_service.h"

namespace zd {

namespace {

std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keeps the code and its system message together inside the common Error type.
Error fileSystemError(const std::error_code& ec) {
    return Error(SystemError{ec, ec.message()});
}

// What the user is told about a model file that the speech engine could not use; none when it can.
// The file matched the catalogue's hash, so downloading it again would give the same file.
std::optional<std::string> refusalOf(const std::filesystem::path& file) {
    // damaged breaks out to the final return, which also answers for any verdict value the switch
    // does not list.
    switch (WhisperModelCheck::checkFile(file)) {
        case WhisperModelCheck::Verdict::supported:
            return std::nullopt;
        case WhisperModelCheck::Verdict::unsupportedType:
            return "The speech model for this language uses a format that cannot run on this computer, so the "
                   "language was not added. Please try again later, and tell us through \"Give Feedback\" in the "
                   "menu if it keeps happening.";
        case WhisperModelCheck::Verdict::damaged:
            break;
    }
    return "The speech model for this language is damaged and cannot be used, so the language was not added. "
           "Please try again later, and tell us through \"Give Feedback\" in the menu if it keeps happening.";
}

std::string attemptsText(int remaining) {
    return "Connection lost. Retrying download... (" + std::to_string(remaining) + " attempts remaining)";
}

}  // namespace

// RetryConfiguration

int AddModelPresetViewModel::RetryConfiguration::remainingAttempts(double elapsed) const {
    // Counts whole secondary intervals left in both windows together, never below zero. For
    // example, with a 60 s initial and 240 s secondary duration and a 30 s secondary interval,
    // elapsed 90 s gives (300 − 90) / 30 = 7, and 295 s gives 0.17, truncated to 0.
    const double left = (initialRetryDuration + secondaryRetryDuration - elapsed) / secondaryRetryInterval;
    return std::max(0, static_cast<int>(std::trunc(left)));
}

std::optional<double> AddModelPresetViewModel::RetryConfiguration::retryDelay(double elapsed) const {
    // The windows are half-open. With the same numbers, 59.9 s gets the initial interval, 60 s to
    // 299.9 s the secondary one, and 300 s none, which scheduleRetry takes as the end of retrying.
    if (elapsed < initialRetryDuration) return initialRetryInterval;
    if (elapsed < initialRetryDuration + secondaryRetryDuration) return secondaryRetryInterval;
    return std::nullopt;
}

// Construction

AddModelPresetViewModel::AddModelPresetViewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Every service and callable is required here so later calls use them unchecked;
    // downloadTimeouts alone may be absent.
    if (!deps_.apiService || !deps_.modelPresetService || !deps_.logger || !deps_.ramInGB || !deps_.modelFileLocation ||
        !deps_.now)
        throw std::invalid_argument("AddModelPresetViewModel was given an incomplete set of dependencies");

    publishes(selectedLanguage);
    publishes(availableLanguages);
    publishes(errorMessage);
    publishes(showError);
    publishes(isLoadingLanguages);
    publishes(downloadProgress);
    publishes(isDownloading);
    publishes(isStoring);
    publishes(isFetchingModel);
    publishes(isRetrying);
    publishes(retryMessage);
}

AddModelPresetViewModel::~AddModelPresetViewModel() = default;

AddModelPresetViewModel::ModelFileLocation AddModelPresetViewModel::modelFileLocationIn(
    std::shared_ptr<ConfigManager> config) {
    // config is held by the function object, so the ConfigManager lives as long as it does;
    // ModelStorage gets only the raw pointer.
    return [config = std::move(config)](const Model& model) -> std::expected<std::filesystem::path, Error> {
        auto path = ModelStorage::modelPath(config.get(), model);
        if (!path) return std::unexpected(Error(path.error()));
        return *path;
    };
}

std::shared_ptr<AddModelPresetViewModel> AddModelPresetViewModel::make(
    std::shared_ptr<APIServiceProtocol> apiService, std::shared_ptr<ModelPresetServiceProtocol> modelPresetService,
    std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<ConfigManager> config) {
    Dependencies deps;
    deps.apiService = std::move(apiService);
    deps.modelPresetService = std::move(modelPresetService);
    deps.logger = std::move(logger);
    // The memory size is read each time a model is requested, not once at construction.
    deps.ramInGB = [] { return static_cast<std::int64_t>(DeviceInformationService().getRAMInGB()); };
    deps.modelFileLocation = modelFileLocationIn(std::move(config));
    deps.now = [] { return Clock::now(); };
    return std::make_shared<AddModelPresetViewModel>(std::move(deps));
}

// Languages

void AddModelPresetViewModel::fetchLanguages() {
    isLoadingLanguages = true;
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    deps_.apiService->fetchLanguages([weak](APIResult<std::vector<Language>> result) {
        if (weak.expired()) return;
        TaskQueue::mainLoop()->post([weak, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            self->isLoadingLanguages = false;
            if (result) {
                self->availableLanguages = *result;
            } else {
                // A failure leaves availableLanguages as it was.
                self->errorMessage = result.error().userMessage();
                self->showError = true;
            }
        });
    });
}

// Adding

namespace {

// What the user reads when the service names no model: the service's own explanation when it
// refused the request with one ("No model is available."), else a general text.
std::string modelAnswerFailure(const Error& error) {
    // An httpError with status 404 and the message "No model is available." shows that message. A
    // 500, a missing status (taken as 0), a missing or empty message, or a non-API error gives the
    // general text.
    if (const auto* api = error.as<APIError>(); api && api->kind() == APIError::Kind::httpError && api->message() &&
                                                !api->message()->empty()) {
        const int status = api->statusCode().value_or(0);
        if (status >= 400 && status < 500) return *api->message();
    }
    return "Failed to retrieve model information";
}

}  // namespace

void AddModelPresetViewModel::processModelSelection(Completion completion) {
    auto main = TaskQueue::mainLoop();
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    // Forgets any file recorded by an earlier attempt, so cleanup can only remove one placed by
    // this operation.
    createdModelFile_.reset();
    main->post([weak] {
        if (auto self = weak.lock()) self->isStoring = true;
    });
    main->post([weak] {
        if (auto self = weak.lock()) self->isFetchingModel = true;
    });

    // The service chooses the model from the memory size alone; no language goes into this
    // request.
    const std::int64_t ram = deps_.ramInGB();
    deps_.apiService->fetchModelByRam(ram, [weak, completion](APIResult<Model> result) {
        if (weak.expired()) return;
        TaskQueue::mainLoop()->post([weak, completion, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            self->isFetchingModel = false;
            // errorMessage is first set directly with the service's detail. handleError's posted
            // task then overwrites it with modelAnswerFailure's text, which is what stays shown.
            if (!result) {
                self->errorMessage = "Failed to get download URL: " + result.error().userMessage();
                self->showError = true;
                self->handleError(modelAnswerFailure(result.error()));
                self->isStoring = false;
                completion(false);
                return;
            }
            // cleanupDownload requires currentModel_ before it removes a created file.
            self->currentModel_ = *result;
            self->useExistingModelOrDownload(*result, completion);
        });
    });
}

void AddModelPresetViewModel::useExistingModelOrDownload(const Model& model, Completion completion) {
    auto main = TaskQueue::mainLoop();
    const auto location = deps_.modelFileLocation(model);
    if (!location) {
        // The service named a file we cannot place in the models folder; nothing is downloaded.
        handleError("Failed to save model: " + location.error().userMessage());
        // Posted after handleError's task, so the completion comes after the error is shown.
        main->post([completion] { completion(false); });
        return;
    }

    std::error_code ec;
    // exists reports false when it fails, so an unreadable location also leads to a download.
    if (!std::filesystem::exists(*location, ec)) return downloadModel(model, std::move(completion));

    const auto digest = hashVerifier_.calculateSHA256(*location);
    // Hashes compare case-insensitively, and a file that cannot be hashed counts as a mismatch.
    if (!digest || lowercased(*digest) != lowercased(model.hash())) {
        // Left in place: a verified download replaces it.
        return downloadModel(model, std::move(completion));
    }

    // A reused file needs no download. The preset is made at once and createdModelFile_ stays
    // empty, so cleanup never removes a file that was already there.
    const bool created = createPreset(model);
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    main->post([weak, completion, created] {
        if (auto self = weak.lock()) self->isStoring = false;
        completion(created);
    });
}

// Builds the preset for the language whose id equals selectedLanguage. An empty or stale selection
// adds nothing, posts an error and returns false.
bool AddModelPresetViewModel::createPreset(const Model& model) {
    const std::string id = selectedLanguage.get();
    for (const auto& language : availableLanguages.get()) {
        if (language.id() == id) {
            deps_.modelPresetService->addModelPreset(model, language);
            return true;
        }
    }
    handleError("Selected language not found");
    return false;
}

// The busy flags are cleared along with the message; isRetrying and the completion are left to
// each caller.
void AddModelPresetViewModel::handleError(std::string message) {
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    TaskQueue::mainLoop()->post([weak, message = std::move(message)] {
        auto self = weak.lock();
        if (!self) return;
        self->errorMessage = message;
        self->showError = true;
        self->isDownloading = false;
        self->isStoring = false;
    });
}

// Downloading

void AddModelPresetViewModel::downloadModel(const Model& model, Completion completion) {
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    TaskQueue::mainLoop()->post([weak] {
        if (auto self = weak.lock()) self->isDownloading = true;
    });
    RetryConfiguration configuration;
    configuration.startTime = deps_.now();
    // The operation is shared and const, so every retry restarts with the same model, start time,
    // completion and recorded generation. Only startTime is set, so the retry windows count from
    // the first attempt, not from each restart.
    auto operation = std::make_shared<const DownloadOperation>(
        DownloadOperation{model, configuration, std::move(completion), generation_});
    startDownload(operation);
}

void AddModelPresetViewModel::startDownload(const Operation& operation) {
    auto main = TaskQueue::mainLoop();
    const auto& url = operation->model.downloadUrl();
    if (!url) {
        handleError("No download URL available for the model");
        main->post([completion = operation->completion] { completion(false); });
        return;
    }

    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    main->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->isDownloading = true;
        self->errorMessage = std::nullopt;
        self->showError = false;
        // An announced retry keeps its message until progress resumes; a first start clears any
        // leftover text.
        if (!self->isRetrying.get()) self->retryMessage = std::string();
    });

    // The report holds the view model weakly: a download that ends after the view model is gone
    // reports nothing and its completion is not called.
    auto report = [weak, operation](FileDownload::Result result) {
        if (auto self = weak.lock()) self->handleDownloadResult(std::move(result), operation);
    };
    // Timeouts are passed only when configured; otherwise the shorter FileDownload constructor is
    // used.
    auto download = deps_.downloadTimeouts
                        ? std::make_shared<FileDownload>(*url, false, std::move(report), deps_.logger,
                                                         *deps_.downloadTimeouts)
                        : std::make_shared<FileDownload>(*url, false, std::move(report), deps_.logger);
    observeProgress(download);
    download->start();
}

void AddModelPresetViewModel::observeProgress(const std::shared_ptr<FileDownload>& download) {
    activeDownload_ = download;
    // Each attempt, retries included, takes a new serial. progressAttempt_ names the attempt whose
    // values may still reach the bar.
    const std::uint64_t attempt = ++attemptSerial_;
    progressAttempt_ = attempt;
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    // Subscriptions accumulate across retries and are dropped together by endDownload or
    // onDisappear.
    cancellables_.push_back(download->progressSubject.sink([weak, attempt](float value) {
        TaskQueue::mainLoop()->post([weak, attempt, value] {
            auto self = weak.lock();
            // Values of an attempt that has already failed can arrive after its retry was
            // announced; they must not end the retry state.
            if (self && self->progressAttempt_ == attempt) self->applyProgress(value);
        });
    }));
}

void AddModelPresetViewModel::applyProgress(float value) {
    // A fraction that cannot be known (no length from the server) never reaches the progress bar.
    if (!std::isfinite(value) || value < 0.0f) return;
    const float last = lastKnownProgress_;
    // Only progress beyond the best value seen ends a retry. A restarted transfer reporting 0.1
    // after reaching 0.4 keeps the retry message, and the bar stays at 0.4 through the max below.
    if (isRetrying.get() && last < value) {
        isRetrying = false;
        retryMessage = std::string();
    }
    if (last < value) lastKnownProgress_ = value;
    downloadProgress = std::max(last, value);
}

double AddModelPresetViewModel::secondsSince(Clock::time_point start) const {
    return std::chrono::duration<double>(deps_.now() - start).count();
}

// Only connectivity failures are retried. Cancellation, other network failures and any non-network
// error end the download, as does an unlisted kind via the final return.
bool AddModelPresetViewModel::isRetryableNetworkError(const Error& error) {
    const auto* network = error.as<NetworkError>();
    if (!network) return false;
    switch (network->kind()) {
        case NetworkError::Kind::notConnected:
        case NetworkError::Kind::connectionLost:
        case NetworkError::Kind::timedOut:
        case NetworkError::Kind::cannotConnect:
        case NetworkError::Kind::cannotFindHost:
            return true;
        case NetworkError::Kind::cancelled:
        case NetworkError::Kind::other:
            return false;
    }
    return false;
}

void AddModelPresetViewModel::handleDownloadResult(DownloadResult result, const Operation& operation) {
    // Storing starts here, on the thread that delivered the result; its file work is not done on
    // the main loop.
    if (result) return storeDownloadedModel(*result, operation);

    const Error error = result.error();
    const double elapsed = secondsSince(operation->retryConfiguration.startTime);
    // Once a result is in hand, a strong reference keeps the view model until the posted tasks
    // run; their isCurrent checks then decide what happens.
    auto self = shared_from_this();
    if (isRetryableNetworkError(error)) {
        TaskQueue::mainLoop()->post([self, operation] {
            if (!self->isCurrent(operation)) return;
            // Setting progressAttempt_ to 0 silences late values from the failed attempt until
            // startDownload subscribes the next one.
            self->progressAttempt_ = 0;
            self->isRetrying = true;
            self->retryMessage = std::string("Connection lost. Retrying download...");
        });
        scheduleRetry(error, elapsed, operation);
        return;
    }
    TaskQueue::mainLoop()->post([self, operation, error] {
        // A cancelled or abandoned operation ends quietly: its page has moved on.
        if (!self->isCurrent(operation)) return operation->completion(false);
        self->isRetrying = false;
        // Progress memory is reset so a later download starts its bar from zero.
        self->lastKnownProgress_ = 0.0f;
        self->downloadProgress = 0.0f;
        self->handleError("Unrecoverable error: " + error.userMessage());
        // finishDownload calls handleError again with "Download failed: …". That task is posted
        // after the "Unrecoverable error" one, so its text is the one left showing.
        self->finishDownload(std::unexpected(error), operation);
    });
}

void AddModelPresetViewModel::scheduleRetry(const Error& error, double elapsed, const Operation& operation) {
    const auto& configuration = operation->retryConfiguration;
    // Both values come from the elapsed time at failure. With the earlier numbers, a failure at
    // 100 s gives (300 − 100) / 30 = 6.67, so 6 attempts, and the secondary interval.
    const int remaining = configuration.remainingAttempts(elapsed);
    const auto delay = configuration.retryDelay(elapsed);
    auto self = shared_from_this();
    // The announcement and the timer are made together on the main queue, so the wait starts
    // once the user has been told about it.
    TaskQueue::mainLoop()->post([self, operation, remaining, delay, error] {
        if (!self->isCurrent(operation)) return operation->completion(false);
        self->errorMessage = std::nullopt;
        self->showError = false;
        // Past both windows remainingAttempts is 0, so the text briefly reads 0 attempts before
        // the final error replaces it.
        self->retryMessage = attemptsText(remaining);
        if (!delay) {
            self->isRetrying = false;
            self->handleError("Download failed after multiple retry attempts");
            self->finishDownload(std::unexpected(error), operation);
            return;
        }
        // The wait holds the view model weakly, and Cancel or the page going away ends it: a
        // retry never starts a transfer (or creates a preset) for an operation the user left.
        std::weak_ptr<AddModelPresetViewModel> weak = self;
        // duration_cast drops any part of the delay finer than Duration's unit.
        TaskQueue::mainLoop()->postAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*delay)),
                                          [weak, operation] {
                                              auto owner = weak.lock();
                                              if (!owner || !owner->isCurrent(operation))
                                                  return operation->completion(false);
                                              // The same operation is restarted, so its start
                                              // time, and with it the retry window, is unchanged.
                                              owner->startDownload(operation);
                                          });
    });
}

// Storing

void AddModelPresetViewModel::storeDownloadedModel(const std::filesystem::path& location, const Operation& operation) {
    auto main = TaskQueue::mainLoop();
    auto self = shared_from_this();
    main->post([self, operation] {
        if (!self->isCurrent(operation)) return;
        self->isRetrying = false;
        self->retryMessage = std::string();
        self->errorMessage = std::nullopt;
        self->showError = false;
    });

    // fail is only called inside this function; the task it posts carries its own copies of self,
    // operation and error.
    auto fail = [&](const Error& error) {
        main->post([self, operation, error] {
            if (!self->isCurrent(operation)) return operation->completion(false);
            self->handleError("Failed to save model: " + error.userMessage());
            self->finishDownload(std::unexpected(error), operation);
        });
    };

    const auto destination = deps_.modelFileLocation(operation->model);
    if (!destination) return fail(destination.error());
    std::error_code ec;
    // A folder that already exists is not an error; any other failure stops the store before the
    // file is moved.
    std::filesystem::create_directories(destination->parent_path(), ec);
    if (ec) return fail(fileSystemError(ec));

    // The download is verified beside its destination before it takes that place, so a stored
    // model that other presets use is never removed or replaced by a file that fails the check.
    const auto staging =
        destination->parent_path() / ("." + destination->filename().string() + "." + UUID::uuidString() + ".download");
    if (auto moved = FileSystem::moveReplacing(location, staging); !moved) return fail(moved.error());

    const auto digest = hashVerifier_.calculateSHA256(staging);
    if (!digest || lowercased(*digest) != lowercased(operation->model.hash())) {
        main->post([self, operation, staging] {
            // An abandoned operation removes its staged file here; for a current one,
            // handleHashMismatch removes it.
            if (!self->isCurrent(operation)) {
                std::error_code ignored;
                std::filesystem::remove(staging, ignored);
                return operation->completion(false);
            }
            self->handleHashMismatch(staging);
            self->finishDownload(std::unexpected(Error(DownloadError(DownloadError::invalidHash))), operation);
        });
        return;
    }

    // Intact as the catalogue describes it, but the speech engine must be able to load it too.
    if (auto refusal = refusalOf(staging)) {
        // The refused file is removed at once, on this thread, whether or not the operation is
        // still current.
        std::filesystem::remove(staging, ec);
        main->post([self, operation, refusal = std::move(*refusal)] {
            if (!self->isCurrent(operation)) return operation->completion(false);
            self->handleError(refusal);
            // finishDownload is skipped so that the refusal stays the last error posted, rather
            // than being replaced by "Download failed".
            operation->completion(false);
            self->endDownload();
        });
        return;
    }

    // Whether the destination existed is read before the move. Only a file this download newly
    // created becomes one that cleanup may remove.
    const bool existed = std::filesystem::exists(*destination, ec);
    if (auto placed = FileSystem::moveReplacing(staging, *destination); !placed) {
        std::filesystem::remove(staging, ec);
        return fail(placed.error());
    }

    // The language is looked up on the main thread, where the picker writes it.
    main->post([self, operation, destination = *destination, existed] {
        // Recorded before the currency check, so an abandoned operation can remove its own new
        // file just below.
        if (!existed) self->createdModelFile_ = destination;
        if (!self->isCurrent(operation)) {
            if (self->createdModelFile_) {
                std::error_code ignored;
                std::filesystem::remove(*self->createdModelFile_, ignored);
                self->createdModelFile_.reset();
            }
            return operation->completion(false);
        }
        if (!self->createPreset(operation->model)) {
            // The verified file stays (a later add reuses it); Cancel may still remove it.
            TaskQueue::mainLoop()->post([self, operation] {
                operation->completion(false);
                self->endDownload();
            });
            return;
        }
        // Once a preset uses the file, it is no longer this operation's to remove.
        self->createdModelFile_.reset();
        self->isDownloading = false;
        self->isStoring = false;
        self->finishDownload(destination, operation);
    });
}

void AddModelPresetViewModel::handleHashMismatch(const std::filesystem::path& location) {
    std::error_code ignored;
    std::filesystem::remove(location, ignored);
    handleError("Hash verification failed");
}

void AddModelPresetViewModel::finishDownload(DownloadResult result, const Operation& operation) {
    if (result) {
        operation->completion(true);
    } else {
        handleError("Download failed: " + result.error().userMessage());
        operation->completion(false);
    }
    // endDownload runs on both outcomes and sets progress to 1 either way.
    endDownload();
}

void AddModelPresetViewModel::endDownload() {
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    TaskQueue::mainLoop()->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->isDownloading = false;
        // The bar shows full even after a failure; cancelDownload and cleanupDownload set it back
        // to 0.
        self->downloadProgress = 1.0f;
        self->activeDownload_.reset();
        self->cancellables_.clear();
    });
}

// Stopping

void AddModelPresetViewModel::cancelDownload() {
    // The transfer is cancelled and generation_ raised at once on the calling thread; only the
    // visible flags wait for the main loop.
    if (activeDownload_) activeDownload_->cancel();
    activeDownload_.reset();
    ++generation_;
    std::weak_ptr<AddModelPresetViewModel> weak = weak_from_this();
    TaskQueue::mainLoop()->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->isDownloading = false;
        self->isStoring = false;
        self->downloadProgress = 0.0f;
        self->lastKnownProgress_ = 0.0f;
        // A pending retry ended with the cancel, and so does its announcement.
        self->isRetrying = false;
        self->retryMessage = std::string();
    });
}

void AddModelPresetViewModel::onDisappear() {
    // Unlike cancelDownload, nothing is posted: the flags keep their values and activeDownload_ is
    // kept.
    if (activeDownload_) activeDownload_->cancel();
    cancellables_.clear();
    // With currentModel_ cleared, a later cleanupDownload removes no file.
    currentModel_.reset();
    ++generation_;
}

void AddModelPresetViewModel::cleanupDownload() {
    cancelDownload();
    // cancelDownload's resets are only posted, so progress is also cleared here directly.
    lastKnownProgress_ = 0.0f;
    downloadProgress = 0.0f;
    // Only a model file this operation put in place, and that no preset uses yet, is removed: the
    // same file serves every language of the same memory size.
    if (currentModel_ && createdModelFile_) {
        std::error_code ec;
        if (std::filesystem::exists(*createdModelFile_, ec)) {
            std::filesystem::remove(*createdModelFile_, ec);
            // A removal error is shown, but the record is forgotten anyway, so no second attempt
            // is made.
            if (ec) handleError("Failed to clean up temporary files: " + fileSystemError(ec).userMessage());
        }
    }
    createdModelFile_.reset();
    currentModel_.reset();
}

}  // namespace zd
