#include "runtime/uuid.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>

#include <sys/random.h>

namespace zd {

std::string UUID::uuidString() {
    // From the kernel's cryptographic generator: a UUID may name a sign-in's state or a file
    // others must not guess.
    std::array<unsigned char, 16> b{};
    std::size_t filled = 0;
    while (filled < b.size()) {
        const ssize_t n = ::getrandom(b.data() + filled, b.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) std::abort();  // no kernel generator: nothing safe to hand out
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

bool UUID::isValid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace zd
