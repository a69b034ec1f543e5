/*
 * Stores model presets and the selected preset id in Settings. Each public mutator holds mutex_,
 * writes the value, syncs, and posts an event on the main loop. addModelPreset keeps one preset
 * per language by replacing a match in place, and it auto-selects the first preset ever added.
 * getSortedModelPresets orders by the model's order, then by the NFC form of the language name.
 */
#include "engine/model_preset_service.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "foundation/settings_accessors.h"
#include "runtime/task_queue.h"
#include "runtime/uuid.h"

namespace zd {

namespace {

// Canonically equivalent names compare equal; code point order equals UTF-8 byte order.
std::string canonicalName(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU fails, the raw name is used, so such names sort by their unnormalized bytes.
    if (U_FAILURE(status)) return name;
    const icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

}  // namespace

ModelPresetService::ModelPresetService(std::shared_ptr<Settings> settings, std::shared_ptr<EventBus> bus)
    : settings_(std::move(settings)), bus_(std::move(bus)) {}

void ModelPresetService::postOnMain(const Event<>& event) {
    // Observers always receive the event on the main loop, whichever thread made the change.
    TaskQueue::mainLoop()->post([bus = bus_, &event] { bus->post(event); });
}

std::optional<std::string> ModelPresetService::getSelectedModelPresetId() {
    std::scoped_lock lock(mutex_);
    return settings_->string(SettingsKeys::selectedModelPresetId);
}

void ModelPresetService::setSelectedModelPreset(const ModelPreset& preset) {
    std::scoped_lock lock(mutex_);
    saveSelectedModelPreset(preset);
}

std::optional<ModelPreset> ModelPresetService::getSelectedModelPreset() {
    std::scoped_lock lock(mutex_);
    const auto id = settings_->string(SettingsKeys::selectedModelPresetId);
    if (!id) return std::nullopt;
    // If the stored id matches no preset, the result is nullopt.
    for (auto& preset : modelPresets(*settings_)) {
        if (preset.id() == *id) return preset;
    }
    return std::nullopt;
}

std::vector<ModelPreset> ModelPresetService::getModelPresets() {
    std::scoped_lock lock(mutex_);
    return modelPresets(*settings_);
}

std::vector<ModelPreset> ModelPresetService::getSortedModelPresets() {
    // getModelPresets takes the lock. Sorting then works on a copy after the lock is released.
    auto presets = getModelPresets();
    struct Keyed {
        std::int64_t order;
        std::string name;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(presets.size());
    // Each name is normalized once per preset rather than once per comparison. index points back
    // into presets.
    for (std::size_t i = 0; i < presets.size(); ++i) {
        keys.push_back({presets[i].model().order(), canonicalName(presets[i].language().name()), i});
    }
    // The stable sort keeps stored order among presets with equal order and equal canonical name.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.name < b.name;
    });
    std::vector<ModelPreset> sorted;
    sorted.reserve(presets.size());
    for (const auto& key : keys) sorted.push_back(presets[key.index]);
    return sorted;
}

void ModelPresetService::updateModelPresets(const std::vector<ModelPreset>& presets) {
    std::scoped_lock lock(mutex_);
    saveModelPresets(presets);
}

void ModelPresetService::clearSelectedModelPreset() {
    std::scoped_lock lock(mutex_);
    settings_->remove(SettingsKeys::selectedModelPresetId);
    settings_->sync();
    postOnMain(selectedPresetDidChange);
}

ModelPreset ModelPresetService::addModelPreset(const Model& model, const Language& language) {
    std::scoped_lock lock(mutex_);
    auto presets = modelPresets(*settings_);
    // A preset for the same language id is replaced and keeps its id. Otherwise a new id is minted
    // and the preset is appended.
    auto existing = std::find_if(presets.begin(), presets.end(),
                                 [&](const ModelPreset& p) { return p.language().id() == language.id(); });
    std::optional<ModelPreset> added;
    if (existing != presets.end()) {
        added.emplace(existing->id(), model, language);
        *existing = *added;
    } else {
        added.emplace(UUID::uuidString(), model, language);
        presets.push_back(*added);
    }
    saveModelPresets(presets);
    // With only one preset after saving, that preset becomes selected. This happens for the first
    // preset added, and also when the only existing preset is replaced.
    if (presets.size() == 1) saveSelectedModelPreset(*added);
    return *added;
}

// This helper, like saveModelPresets, expects the caller to hold mutex_.
void ModelPresetService::saveSelectedModelPreset(const ModelPreset& preset) {
    settings_->set(SettingsKeys::selectedModelPresetId, preset.id());
    settings_->sync();
    postOnMain(selectedPresetDidChange);
}

void ModelPresetService::saveModelPresets(const std::vector<ModelPreset>& presets) {
    setModelPresets(*settings_, presets);
    settings_->sync();
    postOnMain(modelPresetsDidChange);
}

}  // namespace zd
