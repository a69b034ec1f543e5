#pragma once

#include <functional>
#include <string>

namespace zd {

// Failures of the model download flow besides the transport's own errors.
class DownloadError {
public:
    enum Value { invalidURL, noLocalFile, invalidHash };

    constexpr DownloadError(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    std::string userMessage() const;
    std::string plainDescription() const;
    bool operator==(const DownloadError&) const = default;

private:
    Value value_;
};

}  // namespace zd

template <>
struct std::hash<zd::DownloadError> {
    std::size_t operator()(zd::DownloadError e) const noexcept { return std::hash<int>()(static_cast<int>(e)); }
};
