/*
 * Answers the three volume queries from output, input and muted, stores the number of each of the
 * two set commands into output or input and returns 0, and gives none for any other text; every
 * text is kept in ran, and sets() picks those starting with "set ".
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/apple_script_executing.h"

namespace zd::test {

// The five volume texts over three numbers, recording every text it ran.
class FakeScriptExecutor : public AppleScriptExecuting {
public:
    std::optional<int> output = 50, input = 30, muted = 0;
    std::vector<std::string> ran;
    std::optional<int> execute(const std::string& source) override {
        ran.push_back(source);
        if (source == "output volume of (get volume settings)") return output;
        if (source == "input volume of (get volume settings)") return input;
        if (source == "output muted of (get volume settings)") return muted;
        if (source.starts_with("set volume output volume ")) {
            // 25 is the length of "set volume output volume ", so "set volume output volume 70"
            // stores 70; std::stoi throws when no digits follow.
            output = std::stoi(source.substr(25));
            return 0;
        }
        if (source.starts_with("set volume input volume ")) {
            input = std::stoi(source.substr(24));
            return 0;
        }
        return std::nullopt;
    }
    std::vector<std::string> sets() const {
        std::vector<std::string> out;
        for (const auto& s : ran)
            if (s.starts_with("set ")) out.push_back(s);
        return out;
    }
};

}  // namespace zd::test
