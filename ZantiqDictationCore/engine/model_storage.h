#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/model_storage_error.h"
#include "foundation/model.h"

namespace zd {

class ConfigManager;

// Where downloaded speech models live: "models/" in the application folder under Application
// Support. A model's file name comes from the service and the file at its path is moved to,
// hashed, loaded and deleted, so every caller takes the path from here, where the name must be
// one plain file name.
class ModelStorage {
public:
    // Not empty, no "/", no NUL, not "." or "..".
    static bool isValidFileName(std::string_view fileName);

    // <the data folder (XDG_DATA_HOME)>/<"name" of `config`, default "Zantiq Dictation">/models. Not created.
    // `config` null: the default name.
    static std::expected<std::filesystem::path, ModelStorageError> modelsDirectory(const ConfigManager* config);
    static std::expected<std::filesystem::path, ModelStorageError> modelsDirectory(
        const std::filesystem::path& applicationSupport, const ConfigManager* config);

    // The path of `model.file()` in modelsDirectory(config).
    static std::expected<std::filesystem::path, ModelStorageError> modelPath(const ConfigManager* config,
                                                                             const Model& model);
    static std::expected<std::filesystem::path, ModelStorageError> modelPath(const std::filesystem::path& modelsDirectory,
                                                                             std::string_view fileName);
};

}  // namespace zd
