/*
 * Maps each DownloadError case to the message shown to the user and to its bare case name.
 */
#include "foundation/download_error.h"

namespace zd {

std::string DownloadError::userMessage() const {
    switch (value_) {
    case invalidURL: return "Invalid download URL provided";
    case noLocalFile: return "No local file URL available";
    case invalidHash: return "File hash verification failed";
    }
    // Reached only for a value outside the enum; the text is then empty.
    return {};
}

std::string DownloadError::plainDescription() const {
    switch (value_) {
    case invalidURL: return "invalidURL";
    case noLocalFile: return "noLocalFile";
    case invalidHash: return "invalidHash";
    }
    return {};
}

}  // namespace zd
