#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace zd::test {

// A clipboard and primary selection in memory: counts changes, clears and writes, keeps every
// selection write, and lets the test play another program that copies.
class FakePasteboard final : public Pasteboard {
public:
    PasteboardItem item;
    long count = 0;
    int clears = 0;
    int writes = 0;
    bool external = false;  // the content came from another program

    std::optional<std::string> string() override {
        if (auto* text = item.data(PasteboardType::string)) return *text;
        return std::nullopt;
    }
    long changeCount() override { return count; }
    void clearContents() override {
        item = {};
        external = false;
        ++count;
        ++clears;
    }
    void writeItem(const PasteboardItem& newItem) override {
        item = newItem;
        external = false;
        ++count;
        ++writes;
    }
    PasteboardItem contents() override { return item; }
    bool heldByAnotherProgram() override { return external && !item.empty(); }

    // How often another program read what this one wrote; -1: this clipboard cannot tell.
    long reads = -1;
    long readCount() override { return reads; }

    // The primary selection, and every text written to it in order (none: given up).
    std::optional<std::string> selection;
    std::vector<std::optional<std::string>> selectionWrites;
    std::optional<std::string> selectionString() override { return selection; }
    void setSelectionString(const std::optional<std::string>& text) override {
        selection = text;
        selectionWrites.push_back(text);
    }

    // Another program puts something on the clipboard.
    void externalCopy(PasteboardItem newItem) {
        item = std::move(newItem);
        external = true;
        ++count;
    }
};

}  // namespace zd::test
