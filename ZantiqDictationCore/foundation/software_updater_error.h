#pragma once

#include <string>

namespace zd {

// Why the updater found, fetched or offered nothing. Transport failures of the feed or of the
// download reach the user driver as the transport's own NetworkError instead.
struct SoftwareUpdaterError {
    enum Code {
        noFeedURL,         // the delegate gave no feed address
        feedUnavailable,   // the feed answered with an HTTP error status (detail: the status)
        invalidFeed,       // the feed is not a valid release description
        noPublicKey,       // no valid Ed25519 public key is configured: nothing can be verified
        hashMismatch,      // the downloaded file's SHA-256 differs from the feed's
        invalidSignature,  // the signature does not verify with the configured key
        storageFailed,     // the verified file could not be kept in the download folder
        installFailed,     // the verified file could not be opened
        noVersionCheck,    // nothing asks the service whether this version is still supported
    };

    Code code;
    std::string detail;

    std::string userMessage() const;
    std::string plainDescription() const;
    bool operator==(const SoftwareUpdaterError&) const = default;
};

}  // namespace zd
