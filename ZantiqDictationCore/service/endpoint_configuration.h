#pragma once

#include <optional>
#include <string>

namespace zd {

// What the configuration says of one endpoint, read afresh for every request.
struct EndpointConfiguration {
    std::string baseURL;
    std::string method;
    std::string path;
    bool requiresAuth = false;
    std::optional<std::string> authType;
};

}  // namespace zd
