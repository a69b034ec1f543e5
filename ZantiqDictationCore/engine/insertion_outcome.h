#pragma once

#include <string>

namespace zd {

// What became of one insertion, as the user is to be told.
struct InsertionOutcome {
    enum class Kind {
        inserted,         // the application took the text
        leftOnClipboard,  // not pasted (or not known to be): the text waits on the clipboard
        notInserted,      // not pasted, and not on the clipboard either
    };

    Kind kind = Kind::inserted;
    // Why it was not pasted, in words for the user; empty when it was.
    std::string reason;

    static InsertionOutcome inserted() { return {}; }
    static InsertionOutcome leftOnClipboard(std::string why) { return {Kind::leftOnClipboard, std::move(why)}; }
    static InsertionOutcome notInserted(std::string why) { return {Kind::notInserted, std::move(why)}; }

    bool delivered() const { return kind == Kind::inserted; }
    // A notification's title and text; empty for an inserted text.
    std::string title() const {
        switch (kind) {
            case Kind::inserted: return "";
            case Kind::leftOnClipboard: return "Text left on the clipboard";
            case Kind::notInserted: return "Text not inserted";
        }
        return "";
    }
    std::string message() const {
        switch (kind) {
            case Kind::inserted: return "";
            case Kind::leftOnClipboard: return reason + ". Paste it where you want it.";
            case Kind::notInserted: return reason + ".";
        }
        return "";
    }
    bool operator==(const InsertionOutcome&) const = default;
};

}  // namespace zd
