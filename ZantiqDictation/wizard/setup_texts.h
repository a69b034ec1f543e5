#pragma once

namespace zd {

// Texts of the setup that the launch also shows when it routes to a step of the setup.
struct SetupTexts {
    static constexpr const char* modelMissing =
        "The AI Model is missing. Please reconfigure the language, and the Model will be downloaded automatically.";
};

}  // namespace zd
