#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zd {

// The query of a callback address, its items percent-decoded, in order.
class CallbackURL {
public:
    // None when the text is not a well-formed address (no scheme, spaces or control characters,
    // a broken percent escape).
    static std::optional<CallbackURL> parse(const std::string& text);

    // Every item of that name; an item without "=" has no value.
    std::vector<std::optional<std::string>> values(const std::string& name) const;
    bool hasQuery() const { return !items_.empty(); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> items_;
};

}  // namespace zd
