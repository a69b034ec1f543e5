#pragma once

#include <cstdint>
#include <memory>

#include "viewmodels/add_model_preset_view_model.h"

namespace zd::test {

// What the add-language flow needs, for a test: its client, store and logger, a machine of
// `ramInGB` GiB, models in the default folder (the test's XDG folders) and the steady clock.
// A test sets its own clock or models folder over these.
inline AddModelPresetViewModel::Dependencies addModelPresetDependencies(
    std::shared_ptr<APIServiceProtocol> api, std::shared_ptr<ModelPresetServiceProtocol> presets,
    std::shared_ptr<LoggerProtocol> logger, std::int64_t ramInGB = 8) {
    AddModelPresetViewModel::Dependencies deps;
    deps.apiService = std::move(api);
    deps.modelPresetService = std::move(presets);
    deps.logger = std::move(logger);
    deps.ramInGB = [ramInGB] { return ramInGB; };
    deps.modelFileLocation = AddModelPresetViewModel::modelFileLocationIn(nullptr);
    deps.now = [] { return AddModelPresetViewModel::Clock::now(); };
    return deps;
}

}  // namespace zd::test
