/*
 * Turns each SoftwareUpdaterError code into two texts: a sentence for the user through
 * userMessage, and a log-style description through plainDescription. The description is built from
 * the code's case name, which only the file-local caseName supplies, followed by the optional
 * detail.
 */
#include "foundation/software_updater_error.h"

namespace zd {

namespace {

// Each returned string spells its enumerator exactly; the "unknown" fallback after the switch
// covers a Code value outside the listed enumerators, such as one cast from an integer.
const char* caseName(SoftwareUpdaterError::Code code) {
    switch (code) {
    case SoftwareUpdaterError::noFeedURL: return "noFeedURL";
    case SoftwareUpdaterError::feedUnavailable: return "feedUnavailable";
    case SoftwareUpdaterError::invalidFeed: return "invalidFeed";
    case SoftwareUpdaterError::noPublicKey: return "noPublicKey";
    case SoftwareUpdaterError::hashMismatch: return "hashMismatch";
    case SoftwareUpdaterError::invalidSignature: return "invalidSignature";
    case SoftwareUpdaterError::storageFailed: return "storageFailed";
    case SoftwareUpdaterError::installFailed: return "installFailed";
    case SoftwareUpdaterError::noVersionCheck: return "noVersionCheck";
    }
    return "unknown";
}

}  // namespace

// The same switch as caseName, but a Code outside the enumerators yields an empty message instead
// of placeholder text.
std::string SoftwareUpdaterError::userMessage() const {
    switch (code) {
    case noFeedURL: return "The update feed address is not configured.";
    case feedUnavailable: return "The update information could not be loaded from the server.";
    case invalidFeed: return "The update information from the server could not be read.";
    case noPublicKey: return "Updates cannot be verified because no update signing key is configured.";
    case hashMismatch: return "The downloaded update is damaged.";
    case invalidSignature: return "The downloaded update is not signed by the developer.";
    case storageFailed: return "The downloaded update could not be saved.";
    case installFailed: return "The update could not be opened for installation.";
    case noVersionCheck: return "No version check available";
    }
    return {};
}

std::string SoftwareUpdaterError::plainDescription() const {
    std::string text = std::string("SoftwareUpdaterError.") + caseName(code);
    // Example: code feedUnavailable with detail "503" gives
    // "SoftwareUpdaterError.feedUnavailable(503)"; an empty detail adds no parentheses.
    if (!detail.empty()) text += "(" + detail + ")";
    return text;
}

}  // namespace zd
