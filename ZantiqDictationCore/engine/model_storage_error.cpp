/*
 * Turns a ModelStorageError into text for the user or for logs; the invalidFileName forms include
 * the file name.
 */
#include "engine/model_storage_error.h"

namespace zd {

std::string ModelStorageError::userMessage() const {
    switch (code_) {
    case invalidFileName: return "Invalid model file name: " + fileName_;
    case noApplicationSupportDirectory: return "Unable to find Application Support directory";
    }
    // Reached only for a value outside the enum.
    return {};
}

std::string ModelStorageError::plainDescription() const {
    switch (code_) {
    case invalidFileName: return "invalidFileName(\"" + fileName_ + "\")";
    case noApplicationSupportDirectory: return "noApplicationSupportDirectory";
    }
    return {};
}

}  // namespace zd
