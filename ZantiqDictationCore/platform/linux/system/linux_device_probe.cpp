/*
 * Answers named system values and installed memory from text files under the injected /sys and
 * /proc roots. Each answer falls back from the most specific source to one that always yields
 * something. Only the two names handled in systemValue give a value; any other gives none. Memory
 * counts the memoryN block directories times the block size, and uses MemTotal only when that
 * product is zero.
 */
#include "platform/linux/system/linux_device_probe.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <sys/utsname.h>

namespace zd {

namespace {

// Small text files only; a /sys or /proc entry that cannot be read is simply absent.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit = 1 << 20) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < limit && in.read(buffer, sizeof buffer).gcount() > 0) text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Reaching end of file sets only eof and fail; bad marks a real read error, which makes the
    // file count as absent.
    if (in.bad()) return std::nullopt;
    return text;
}

std::string trimmed(std::string text) {
    // Only these four characters are trimmed, so a NUL stays in place.
    auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    return text.substr(start);
}

DeviceProbe::Bytes bytesOf(const std::string& text) { return DeviceProbe::Bytes(text.begin(), text.end()); }

std::string machine() {
    utsname u{};
    // "unknown" stands in when uname fails.
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

}  // namespace

std::shared_ptr<DeviceProbe> DeviceProbe::system() {
    static const std::shared_ptr<DeviceProbe> probe = std::make_shared<LinuxDeviceProbe>();
    return probe;
}

std::optional<DeviceProbe::Bytes> LinuxDeviceProbe::systemValue(const std::string& name) {
    if (name == "hw.model") return hardwareModel();
    if (name == "machdep.cpu.brand_string") return cpuBrand();
    return std::nullopt;
}

std::optional<DeviceProbe::Bytes> LinuxDeviceProbe::hardwareModel() {
    if (auto product = readFile(sys_ / "class/dmi/id/product_name")) {
        auto text = trimmed(*product);
        if (!text.empty()) return bytesOf(text);
    }
    if (auto model = readFile(sys_ / "firmware/devicetree/base/model")) {
        auto text = trimmed(*model);  // a NUL-terminated string: the caller stops at the zero
        // A model that begins with NUL counts as empty and falls through to the machine fallback.
        if (!text.empty() && text[0] != '\0') return bytesOf(text);
    }
    // On an x86_64 machine without either file this gives "Linux x86_64".
    return bytesOf("Linux " + machine());
}

std::optional<DeviceProbe::Bytes> LinuxDeviceProbe::cpuBrand() {
    if (auto cpuinfo = readFile(proc_ / "cpuinfo")) {
        std::istringstream lines(*cpuinfo);
        std::string line;
        // Fields are tried in this order, and the stream is rewound for each. An earlier field
        // wins wherever it sits in the file, and a key must equal the field exactly once trimmed.
        for (const char* field : {"model name", "Hardware", "Processor", "cpu model", "cpu"}) {
            lines.clear();
            lines.seekg(0);
            while (std::getline(lines, line)) {
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                if (trimmed(line.substr(0, colon)) != field) continue;
                auto value = trimmed(line.substr(colon + 1));
                if (!value.empty()) return bytesOf(value);
            }
        }
    }
    return bytesOf(machine());
}

std::uint64_t LinuxDeviceProbe::memoryFromBlocks() {
    const auto dir = sys_ / "devices/system/memory";
    auto sizeText = readFile(dir / "block_size_bytes");
    if (!sizeText) return 0;
    char* end = nullptr;
    // The block size is hexadecimal. For example, "8000000" is 134217728 bytes, so 16 blocks give
    // 2 GiB.
    auto blockSize = std::strtoull(trimmed(*sizeText).c_str(), &end, 16);
    if (blockSize == 0) return 0;
    std::uint64_t blocks = 0;
    std::error_code ec;
    // An error while listing stops the count, keeping the blocks counted so far.
    for (std::filesystem::directory_iterator it(dir, ec), stop; !ec && it != stop; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.rfind("memory", 0) != 0 || name.size() == 6) continue;
        if (name.find_first_not_of("0123456789", 6) != std::string::npos) continue;
        ++blocks;
    }
    return blocks * blockSize;
}

std::uint64_t LinuxDeviceProbe::memoryFromMeminfo() {
    auto meminfo = readFile(proc_ / "meminfo");
    if (!meminfo) return 0;
    std::istringstream lines(*meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        std::istringstream fields(line.substr(9));
        std::uint64_t kib = 0;
        std::string unit;
        // MemTotal is in KiB, so "MemTotal: 16384 kB" gives 16777216 bytes. A line whose number
        // fails to parse is skipped.
        if (fields >> kib) return kib * 1024;
    }
    return 0;
}

std::uint64_t LinuxDeviceProbe::physicalMemory() {
    // Zero from the blocks, meaning no readable block size or no blocks, falls through to
    // MemTotal.
    if (auto installed = memoryFromBlocks()) return installed;
    return memoryFromMeminfo();
}

}  // namespace zd
