/*
 * Holds one input device's id, display name and built-in flag, fixed at construction, and
 * registers it with the JSON serializer through fromJSON and toJSON.
 */
#pragma once

#include <string>

#include "foundation/json_coding.h"

namespace zd {

// One usable audio input device. `id` is the audio server's stable device name.
class MicrophoneDevice {
public:
    MicrophoneDevice(std::string id, std::string name, bool isInternalMicrophone)
        : id_(std::move(id)), name_(std::move(name)), isInternalMicrophone_(isInternalMicrophone) {}

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    bool isInternalMicrophone() const { return isInternalMicrophone_; }

    // Defaulted, so all three fields must match: the same id under another name is a different
    // device.
    bool operator==(const MicrophoneDevice&) const = default;

    static MicrophoneDevice fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string id_;
    std::string name_;
    bool isInternalMicrophone_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::MicrophoneDevice)
