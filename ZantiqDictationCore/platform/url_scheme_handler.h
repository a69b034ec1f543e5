#pragma once

#include <memory>
#include <string>

namespace zd {

// The desktop's registration of the program that opens addresses of a URL scheme: the sign-in
// callback reaches the running program only when the desktop knows it as that scheme's handler.
class URLSchemeHandler {
public:
    enum class Outcome {
        alreadyRegistered,   // the running program is the scheme's handler
        registered,          // it is now
        ownedByAnotherCopy,  // another installed copy of the program handles it; left alone
        failed,              // the desktop's tools are missing or refused
    };

    virtual ~URLSchemeHandler() = default;
    // Makes the running program the handler of `scheme` unless another copy whose program still
    // exists handles it. Blocks for the desktop's tools (never call it on the main queue).
    virtual Outcome ensureRegistered(const std::string& scheme) = 0;

    // The desktop's registration (a desktop entry and xdg-mime on Linux); the program's root makes
    // one and hands it on.
    static std::shared_ptr<URLSchemeHandler> makeDefault();
};

}  // namespace zd
