// libFuzzer harness: configuration property lists (XML or binary) as ConfigManager reads them,
// libplist included. Any input must end in a dictionary or a refusal, never in a crash or abort.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/config_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto dictionary = zd::ConfigManager::parsePropertyList(bytes);
    if (dictionary) {
        // Walk what was read, as the configuration's readers do.
        std::size_t entries = 0;
        for (const auto& [key, value] : *dictionary) entries += key.size() + (value.dictionary() ? 1 : 0);
        (void)entries;
    }
    return 0;
}
