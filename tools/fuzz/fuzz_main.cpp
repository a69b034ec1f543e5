// The entry point of a harness built without libFuzzer: hands each file named on the command line
// to the harness once, a folder's regular files in name order, and says how many it ran. A crash,
// an abort or a sanitizer's report ends it as it would end the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool runFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s FILE|FOLDER...\n"
                     "Runs the harness once on each file (each file of a folder). Built without libFuzzer: "
                     "to fuzz, build with -DZD_BUILD_FUZZERS=ON (tools/fuzz/README.md).\n",
                     argv[0]);
        return 2;
    }
    std::size_t ran = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            if (error) {
                std::fprintf(stderr, "%s: %s\n", arg.c_str(), error.message().c_str());
                ok = false;
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) runFile(file) ? ++ran : (ok = false);
        } else {
            runFile(arg) ? ++ran : (ok = false);
        }
    }
    std::printf("%zu inputs ran\n", ran);
    return ok ? 0 : 1;
}
