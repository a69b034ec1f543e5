#pragma once

#include <string>
#include <string_view>

namespace zd {

struct UUID {
    // A new random (version 4) UUID in upper-case text, 8-4-4-4-12.
    static std::string uuidString();
    // Whether `text` is a UUID in that text form (either case).
    static bool isValid(std::string_view text);
};

}  // namespace zd
