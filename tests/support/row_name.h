#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace zd::test {

// A table row's description as a test name GoogleTest takes ("signed out, only a hotkey stored"
// becomes "SignedOutOnlyAHotkeyStored"): each word capitalised, everything but letters and digits
// dropped. For INSTANTIATE_TEST_SUITE_P's name generator, so that each row runs, passes and
// fails under a name of its own:
//   INSTANTIATE_TEST_SUITE_P(Rows, SomeTest, ::testing::ValuesIn(kRows),
//                            [](const auto& info) { return test::rowName(info.param.name); });
inline std::string rowName(std::string_view description) {
    std::string name;
    bool wordStart = true;
    for (const char c : description) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name.empty() ? "Row" : name;
}

}  // namespace zd::test
