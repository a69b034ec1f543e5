#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace zd {

// KDE's text of one key combination as KGlobalAccel stores it: the toolkit's portable key-sequence
// text ("Meta+Shift+Ö", "Ctrl+Alt+,", "Meta++", "PgUp"), read by the toolkit's own parser so that
// every key KDE can write reads back. Pure; any thread.
struct KdeKeySequence {
    // The combination as a lower-case keysym and KeyMap flags; none for "none", for a sequence of
    // several combinations ("Ctrl+K, Ctrl+C") and for a key with no keysym here.
    static std::optional<std::pair<uint32_t, uint64_t>> parse(std::string_view text);
};

}  // namespace zd
