#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device_probe.h"

// Header-only: test targets below the platform layer link this support library too.
namespace zd::test {

// Fixed machine facts: set values by system-control name and the memory in bytes.
class FakeDeviceProbe : public DeviceProbe {
public:
    FakeDeviceProbe() = default;
    FakeDeviceProbe(std::string_view model, std::string_view cpu, std::uint64_t memoryBytes) : memory(memoryBytes) {
        set("hw.model", model);
        set("machdep.cpu.brand_string", cpu);
    }

    void set(const std::string& name, std::string_view bytes) {
        std::lock_guard lock(mutex_);
        values[name] = Bytes(bytes.begin(), bytes.end());
    }
    std::optional<Bytes> systemValue(const std::string& name) override {
        std::lock_guard lock(mutex_);
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    std::uint64_t physicalMemory() override { return memory; }

    std::map<std::string, Bytes> values;
    std::uint64_t memory = 0;

private:
    std::mutex mutex_;
};

}  // namespace zd::test
