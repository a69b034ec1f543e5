#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config_manager.h"
#include "foundation/file_download.h"
#include "foundation/hash_verification_service.h"
#include "foundation/language.h"
#include "foundation/model.h"
#include "engine/model_preset_service_protocol.h"
#include "runtime/cancellable.h"
#include "runtime/error.h"
#include "runtime/observable_value.h"
#include "viewmodels/observable_object.h"

namespace zd {

class APIServiceProtocol;
class ConfigManager;

// The add-language flow behind the preferences' "Add Language" page and the wizard's language
// step: list the service's languages, ask which speech model suits this machine's memory, reuse
// that model's file when it is already stored and intact or download it (with progress, retries
// after a lost connection, and verification), and record the language with its model as a preset.
//
// Created, read and driven on the main thread; every change of observable state is applied on the
// main queue. Must be held in a shared_ptr: service answers and download reports hold it weakly
// and are dropped once it is gone.
class AddModelPresetViewModel : public ObservableObject,
                                public std::enable_shared_from_this<AddModelPresetViewModel> {
public:
    using Clock = std::chrono::steady_clock;
    using ModelFileLocation = std::function<std::expected<std::filesystem::path, Error>(const Model&)>;
    using Completion = std::function<void(bool)>;
    using DownloadResult = std::expected<std::filesystem::path, Error>;

    // The download's retry schedule; one per download, shared by all its attempts.
    struct RetryConfiguration {
        double initialRetryInterval = 1.0;
        double initialRetryDuration = 5.0;
        double secondaryRetryInterval = 5.0;
        double secondaryRetryDuration = 40.0;
        Clock::time_point startTime{};

        // Shown in the retry text: max(0, trunc((45 - elapsed) / 5)).
        int remainingAttempts(double elapsed) const;
        // When the next attempt starts after an error `elapsed` seconds into the download: 1 s
        // during the first 5 s, 5 s until 45 s, then none (give up).
        std::optional<double> retryDelay(double elapsed) const;
    };

    // What the flow works with; every member but the timeouts is required.
    struct Dependencies {
        std::shared_ptr<APIServiceProtocol> apiService;
        std::shared_ptr<ModelPresetServiceProtocol> modelPresetService;
        // Where the download's lines go.
        std::shared_ptr<LoggerProtocol> logger;
        // Installed memory in whole GiB.
        std::function<std::int64_t()> ramInGB;
        // Where a model's file is stored; fails for a file name that is not one plain name.
        ModelFileLocation modelFileLocation;
        // The clock of the retry schedule.
        std::function<Clock::time_point()> now;
        std::optional<FileDownload::Timeouts> downloadTimeouts;
    };

    // Throws std::invalid_argument when a required dependency is missing.
    explicit AddModelPresetViewModel(Dependencies dependencies);
    ~AddModelPresetViewModel() override;

    // Where the models folder `config` names (null: the default folder) keeps a model's file.
    static ModelFileLocation modelFileLocationIn(std::shared_ptr<ConfigManager> config);

    // The flow over the run's services: the machine's memory, the models folder `config` names
    // (null: the default folder), the steady clock.
    static std::shared_ptr<AddModelPresetViewModel> make(std::shared_ptr<APIServiceProtocol> apiService,
                                                         std::shared_ptr<ModelPresetServiceProtocol> modelPresetService,
                                                         std::shared_ptr<LoggerProtocol> logger,
                                                         std::shared_ptr<ConfigManager> config);

    ObservableValue<std::string> selectedLanguage;
    ObservableValue<std::vector<Language>> availableLanguages;
    ObservableValue<std::optional<std::string>> errorMessage;
    ObservableValue<bool> showError{false};
    ObservableValue<bool> isLoadingLanguages{false};
    ObservableValue<float> downloadProgress{0.0f};
    ObservableValue<bool> isDownloading{false};
    ObservableValue<bool> isStoring{false};
    ObservableValue<bool> isFetchingModel{false};
    ObservableValue<bool> isRetrying{false};
    ObservableValue<std::string> retryMessage;

    // Requests the language list; it arrives later in availableLanguages.
    void fetchLanguages();
    // Adds a preset for selectedLanguage. Returns at once; `completion` is called once, on the
    // main thread, after this has returned: true when the preset exists with an intact model file,
    // false when the operation failed or was cancelled. Not called when the view model is gone
    // before the service answers.
    void processModelSelection(Completion completion);
    // Shows `message` (on the main queue) and ends the busy state.
    void handleError(std::string message);
    // The page left the screen: stops the running attempt and any pending retry, ends the progress
    // observation, forgets the current model.
    void onDisappear();
    // Stops the running attempt and any pending retry and resets the download state.
    void cancelDownload();
    // Cancel: cancelDownload(), then removes the model file only when this operation placed it in
    // the models folder and no preset uses it, and forgets the model.
    void cleanupDownload();

    // The transport errors after which the download is tried again.
    static bool isRetryableNetworkError(const Error& error);

    // Plain state, main thread only.
    const std::optional<Model>& currentModel() const { return currentModel_; }
    float lastKnownProgress() const { return lastKnownProgress_; }
    const std::shared_ptr<FileDownload>& activeDownload() const { return activeDownload_; }

protected:
    // One download with its attempts; every step of it carries this.
    struct DownloadOperation {
        Model model;
        RetryConfiguration retryConfiguration;
        Completion completion;      // the add operation's
        std::uint64_t generation;   // cancelDownload()/onDisappear() make older operations stale
    };
    using Operation = std::shared_ptr<const DownloadOperation>;

    void useExistingModelOrDownload(const Model& model, Completion completion);
    void downloadModel(const Model& model, Completion completion);
    void startDownload(const Operation& operation);
    void handleDownloadResult(DownloadResult result, const Operation& operation);
    void scheduleRetry(const Error& error, double elapsed, const Operation& operation);
    void observeProgress(const std::shared_ptr<FileDownload>& download);
    void storeDownloadedModel(const std::filesystem::path& location, const Operation& operation);
    void handleHashMismatch(const std::filesystem::path& location);
    // Records the preset for the selected language; main thread. False (with the message
    // "Selected language not found") when no listed language has that id.
    bool createPreset(const Model& model);

private:
    // The download's completion: reports the outcome to the add operation, then ends the download.
    void finishDownload(DownloadResult result, const Operation& operation);
    void endDownload();
    void applyProgress(float value);
    bool isCurrent(const Operation& operation) const { return operation->generation == generation_; }
    double secondsSince(Clock::time_point start) const;

    Dependencies deps_;
    HashVerificationService hashVerifier_;

    // Main thread only.
    std::vector<Cancellable> cancellables_;
    std::shared_ptr<FileDownload> activeDownload_;
    std::optional<Model> currentModel_;
    float lastKnownProgress_ = 0.0f;
    std::uint64_t generation_ = 0;
    std::uint64_t attemptSerial_ = 0;
    std::uint64_t progressAttempt_ = 0;  // the attempt whose progress is shown; 0 between attempts
    // A model file that this operation moved into a place where there was none, while no preset
    // uses it yet: the only model file Cancel may remove.
    std::optional<std::filesystem::path> createdModelFile_;
};

}  // namespace zd
