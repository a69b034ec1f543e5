#pragma once

#include <optional>
#include <string>

#include "engine/clipboard_context_service.h"

namespace zd::test {

// A copy of the selection that answers what the test set (none: nothing could be copied) and
// counts the copies asked for.
class FakeClipboardContextService final : public ClipboardContextServiceProtocol {
public:
    std::optional<std::string> selection;
    int calls = 0;

    std::optional<std::string> selectedTextViaCopy() override {
        ++calls;
        return selection;
    }
};

}  // namespace zd::test
