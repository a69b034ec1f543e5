/*
 * Turns the probe's raw system values into the text fields of a DeviceInformation record. Strings
 * are cut at their first zero byte and made valid UTF-8, and memory is reduced to whole gibibytes.
 */
#include "foundation/device_information_service.h"

#include <algorithm>

#include <unicode/unistr.h>

namespace zd {

std::string DeviceInformationService::sysctlString(const std::string& name) const {
    auto bytes = probe_->systemValue(name);
    if (!bytes) return "";
    // A value with no zero byte is taken whole.
    auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
    std::string raw(bytes->begin(), end);
    // ICU replaces each maximal ill-formed subsequence with U+FFFD.
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))).toUTF8String(text);
    return text;
}

std::int64_t DeviceInformationService::getRAMInGB() const {
    // Example: 17179869184 bytes divides to 16.0 and gives 16.
    double gib = static_cast<double>(probe_->physicalMemory()) / 1024.0 / 1024.0 / 1024.0;
    return static_cast<std::int64_t>(gib);
}

DeviceInformation DeviceInformationService::deviceInformation() const {
    return DeviceInformation(getDeviceModel(), getCPUModel(), std::to_string(getRAMInGB()) + " GB");
}

}  // namespace zd
