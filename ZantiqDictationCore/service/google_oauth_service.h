#pragma once

#include <memory>

#include "foundation/config_manager.h"
#include "platform/google_sign_in.h"
#include "service/oauth_provider_service.h"

namespace zd {

// Sign in with Google: the ID token of the installed-application sign-in. The client id, the
// endpoints and (when the provider asks one) the client secret come from the configuration under
// "oauth.providers.google.".
class GoogleOAuthService : public OAuthProviderService {
public:
    GoogleOAuthService(std::shared_ptr<ConfigManager> config, std::shared_ptr<GoogleSignIn> client);

    OAuthProvider providerType() const override { return OAuthProvider::google; }
    std::expected<std::string, Error> authorize() override;
    void cancel() override;

private:
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<GoogleSignIn> client_;
};

}  // namespace zd
