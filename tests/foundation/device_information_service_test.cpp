/*
 * Tests DeviceInformationService against a fake probe whose stored values and memory size each
 * test sets. Text values are cut at the first zero byte, and invalid UTF-8 in them is repaired.
 * Memory is given in whole GiB, truncated, and deviceInformation gathers all three values into one
 * summary.
 */
#include <gtest/gtest.h>

#include <map>

#include "foundation/device_information_service.h"
#include "support/fake_device_probe.h"

namespace zd {
namespace {

using StubProbe = test::FakeDeviceProbe;

// Copies every byte of the text, embedded zeros included.
DeviceProbe::Bytes bytes(std::string_view text) { return DeviceProbe::Bytes(text.begin(), text.end()); }

TEST(DeviceInformationServiceTest, TextStopsAtZeroAndRepairsBadUTF8) {
    auto probe = std::make_shared<StubProbe>();
    DeviceInformationService service(probe);
    struct Case {
        std::string stored;
        std::string text;
    };
    // A stray byte between letters gets its own replacement, while a sequence cut off at the end
    // becomes one replacement.
    const std::vector<Case> cases = {
        {"Standard PC", "Standard PC"},
        {std::string("Model\0junk", 10), "Model"},
        {std::string("\0", 1), ""},
        {"A\xff" "B", "A\xef\xbf\xbd" "B"},                       // a stray byte
        {"C\xe2\x82", "C\xef\xbf\xbd"},                           // a truncated sequence is one replacement
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},               // valid text unchanged
    };
    for (const auto& c : cases) {
        probe->values["hw.model"] = bytes(c.stored);
        EXPECT_EQ(service.getDeviceModel(), c.text);
    }
    // With nothing stored, the model is an empty text rather than a failure.
    EXPECT_EQ(service.getCPUModel(), "");  // no value: still a text
    probe->values["machdep.cpu.brand_string"] = bytes("AMD EPYC");
    EXPECT_EQ(service.getCPUModel(), "AMD EPYC");
}

TEST(DeviceInformationServiceTest, MemoryInWholeGiBTruncated) {
    auto probe = std::make_shared<StubProbe>();
    DeviceInformationService service(probe);
    struct Case {
        std::uint64_t bytes;
        std::int64_t gib;
    };
    // 13958643712 bytes is exactly 13 GiB; 16 GiB less 10 MiB is about 15.99 GiB and truncates to
    // 15; zero bytes gives 0.
    const std::vector<Case> cases = {
        {8589934592ULL, 8}, {13958643712ULL, 13}, {1ULL << 34, 16}, {(16ULL << 30) - (10ULL << 20), 15}, {0, 0},
    };
    for (const auto& c : cases) {
        probe->memory = c.bytes;
        EXPECT_EQ(service.getRAMInGB(), c.gib) << c.bytes;
    }
    probe->memory = 1ULL << 34;
    probe->values["hw.model"] = bytes("M");
    probe->values["machdep.cpu.brand_string"] = bytes("C");
    auto info = service.deviceInformation();
    // The summary writes the memory as a whole number followed by GB.
    EXPECT_EQ(info.ram(), "16 GB");
    EXPECT_EQ(info.deviceModel(), "M");
    EXPECT_EQ(info.cpuModel(), "C");
}

}  // namespace
}  // namespace zd
