#pragma once

#include <string>
#include <utility>

namespace zd {

// What became of one insertion.
struct InsertionOutcome {
    enum class Kind {
        inserted,         // the application took the text: the field changed, or it read the clipboard
        unconfirmed,      // the paste keys went out, but nothing shows the text arrived
        leftOnClipboard,  // not pasted: the text waits on the clipboard
        notInserted,      // not pasted, and not on the clipboard either
    };

    Kind kind = Kind::inserted;
    // Why it was not pasted, a sentence for the user; empty when it was.
    std::string reason;
    // The keys that paste the text where it was to go, on the keyboard's layout ("Ctrl+V",
    // "Shift+Insert"), when it was left on the clipboard; empty when not known.
    std::string pasteKeys;
    // What became of the user's earlier clipboard when it could not be put back, a sentence for
    // the user; empty when it came back or was left on purpose.
    std::string clipboardNote;

    static InsertionOutcome inserted() { return {}; }
    static InsertionOutcome unconfirmed(std::string why) { return {Kind::unconfirmed, std::move(why)}; }
    static InsertionOutcome leftOnClipboard(std::string why) { return {Kind::leftOnClipboard, std::move(why)}; }
    static InsertionOutcome notInserted(std::string why) { return {Kind::notInserted, std::move(why)}; }

    bool operator==(const InsertionOutcome&) const = default;
};

}  // namespace zd
