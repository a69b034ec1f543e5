/*
 * Defines the container's constructor, which only moves the six services into their const members,
 * and a CompletionService constructor that takes its services from a container.
 */
#include "viewmodels/app_container.h"

#include "engine/completion_service.h"
#include "engine/context_service.h"
#include "engine/model_preset_service.h"
#include "foundation/launch_at_login_service.h"
#include "service/api_service.h"
#include "service/auth_service.h"
#include "service/user_service.h"

namespace zd {

AppContainer::AppContainer(std::shared_ptr<APIServiceProtocol> apiService, std::shared_ptr<AuthServiceProtocol> authService,
                           std::shared_ptr<ContextServiceProtocol> contextService,
                           std::shared_ptr<ModelPresetServiceProtocol> modelPresetService,
                           std::shared_ptr<UserServiceProtocol> userService,
                           std::shared_ptr<LaunchAtLoginServiceProtocol> launchAtLoginService)
    : apiService_(std::move(apiService)),
      authService_(std::move(authService)),
      contextService_(std::move(contextService)),
      modelPresetService_(std::move(modelPresetService)),
      userService_(std::move(userService)),
      launchAtLoginService_(std::move(launchAtLoginService)) {}

// Delegates to the three-service constructor with the API, context and model-preset services; the
// getters return shared_ptr copies, so the completion service shares ownership with the container.
CompletionService::CompletionService(const AppContainer& container)
    : CompletionService(container.apiService(), container.contextService(), container.modelPresetService()) {}

}  // namespace zd
