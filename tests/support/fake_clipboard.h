#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace zd::test {

// A clipboard and primary selection in memory: counts changes, clears and writes, keeps every
// selection write, and lets the test play another program that copies.
class FakeClipboard final : public Clipboard {
public:
    ClipboardItem item;
    long count = 0;
    int clears = 0;
    int writes = 0;
    bool external = false;  // the content came from another program

    std::optional<std::string> string() override {
        if (auto* text = item.data(ClipboardType::string)) return *text;
        return std::nullopt;
    }
    long generation() override { return count; }
    void clear() override {
        item = {};
        external = false;
        ++count;
        ++clears;
    }
    // Set: the next writes are lost to another program (as many as it holds).
    int lostWrites = 0;
    ClipboardWrite writeItem(const ClipboardItem& newItem) override {
        ++writes;
        if (lostWrites > 0) {
            --lostWrites;
            return {false, 3};
        }
        item = newItem;
        external = false;
        ++count;
        return {};
    }
    ClipboardItem contents() override { return item; }
    // False: its owner (another program) does not answer, and the content cannot be read.
    bool ownerAnswers = true;
    std::optional<ClipboardItem> readableContents() override {
        if (!ownerAnswers) return std::nullopt;
        return item;
    }
    bool heldByAnotherProgram() override { return external && !item.empty(); }
    // Whether another program's content comes from the focused program (none: cannot be told).
    std::optional<bool> ownerFocused = true;
    std::optional<bool> heldByFocusedProgram() override {
        return heldByAnotherProgram() ? ownerFocused : std::optional<bool>(false);
    }

    // How often the marked program read what this one wrote; -1: this clipboard cannot tell.
    long reads = -1;
    long readCount(Selection) override { return reads; }
    // Whether the reads above are the marked program's alone.
    bool readersKnown = true;
    bool readsTellTheReader() const override { return readersKnown; }
    int marks = 0;  // calls of expectReadsByFocusedProgram
    void expectReadsByFocusedProgram() override {
        ++marks;
        if (reads > 0) reads = 0;
    }
    bool readerPresent = true;
    bool expectedReaderPresent() override { return readerPresent; }

    // The primary selection, and every text written to it in order (none: given up).
    std::optional<std::string> selection;
    std::vector<std::optional<std::string>> selectionWrites;
    std::optional<std::string> selectionString() override { return selection; }
    ClipboardWrite setSelectionString(const std::optional<std::string>& text) override {
        selection = text;
        selectionWrites.push_back(text);
        return {};
    }

    // Another program puts something on the clipboard.
    void externalCopy(ClipboardItem newItem) {
        item = std::move(newItem);
        external = true;
        ++count;
    }
};

}  // namespace zd::test
