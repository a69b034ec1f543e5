/*
 * Builds the paths of downloaded model files. The models folder is the application support
 * directory, then a folder name taken from the config's "name" entry or the default, then
 * "models"; a model's path appends its file name to that. Each step returns std::expected and
 * carries a ModelStorageError for a name that is not one plain file name or for a missing support
 * directory. Nothing is created on disk.
 */
#include "engine/model_storage.h"

#include "foundation/config_manager.h"
#include "platform/file_system.h"

namespace zd {

namespace {

constexpr const char* kDefaultFolderName = "Zantiq Dictation";

// Keeps a name inside its folder: "a/b" and "../x" hold a '/', "." and ".." name the folder itself
// or its parent, and an embedded NUL would cut the name short at the C path calls.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

bool ModelStorage::isValidFileName(std::string_view fileName) { return isPlainName(fileName); }

std::expected<std::filesystem::path, ModelStorageError> ModelStorage::modelsDirectory(const ConfigManager* config) {
    auto support = FileSystem::applicationSupportDirectory();
    if (!support) return std::unexpected(ModelStorageError(ModelStorageError::noApplicationSupportDirectory));
    return modelsDirectory(*support, config);
}

std::expected<std::filesystem::path, ModelStorageError> ModelStorage::modelsDirectory(
    const std::filesystem::path& applicationSupport, const ConfigManager* config) {
    std::string name = kDefaultFolderName;
    if (config != nullptr) {
        // Only a string value replaces the default; no value, or one of another type, keeps it.
        if (auto value = config->get("name", ConfigValue(std::string(kDefaultFolderName)))) {
            if (auto text = value->asString()) name = *text;
        }
    }
    // The configured name is one folder inside the data folder.
    if (!isPlainName(name)) name = kDefaultFolderName;
    // For example a support directory S and the default name give S/Zantiq Dictation/models.
    return applicationSupport / name / "models";
}

std::expected<std::filesystem::path, ModelStorageError> ModelStorage::modelPath(const ConfigManager* config,
                                                                                const Model& model) {
    // The name is checked before the directory is looked up, so a bad name reports invalidFileName
    // even when no support directory exists.
    if (!isValidFileName(model.file())) {
        return std::unexpected(ModelStorageError(ModelStorageError::invalidFileName, model.file()));
    }
    auto directory = modelsDirectory(config);
    if (!directory) return std::unexpected(directory.error());
    return modelPath(*directory, model.file());
}

std::expected<std::filesystem::path, ModelStorageError> ModelStorage::modelPath(
    const std::filesystem::path& modelsDirectory, std::string_view fileName) {
    // This overload is public too, so names passed to it directly get the same check.
    if (!isValidFileName(fileName)) {
        return std::unexpected(ModelStorageError(ModelStorageError::invalidFileName, std::string(fileName)));
    }
    return modelsDirectory / std::string(fileName);
}

}  // namespace zd
