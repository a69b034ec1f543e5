#pragma once

#include <expected>
#include <string>

#include "foundation/oauth_provider.h"
#include "runtime/error.h"

namespace zd {

// Obtains from a sign-in provider the one-time credential that the service exchanges for tokens.
class OAuthProviderService {
public:
    virtual ~OAuthProviderService() = default;
    virtual OAuthProvider providerType() const = 0;
    // Blocks the calling thread (never the main queue) until the provider answers.
    virtual std::expected<std::string, Error> authorize() = 0;
    // Ends a sign-in under way as cancelled by the user.
    virtual void cancel() = 0;
};

}  // namespace zd
