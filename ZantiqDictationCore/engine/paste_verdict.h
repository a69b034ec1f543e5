#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zd {

// What the window that gets the paste keys is known to take, from the accessibility tree and the
// window's identity.
enum class PasteTarget {
    unknown,     // neither the tree nor the window's identity says (yet)
    textField,   // the tree shows an editable element with the focus
    everyPaste,  // a window that takes every paste: a terminal, by its desktop entry or window class
    noText,      // the tree shows the focus on something that takes no text (a page, a link, a button)
};

// What is known about one paste after its keys went out. Times are measured from the keys.
struct PasteEvidence {
    using Ms = std::chrono::milliseconds;

    PasteTarget target = PasteTarget::unknown;
    // No later answer about the target will come: the question was answered or given up (the
    // caller bounds the wait: targetWaitLimit after the keys, or after the target ran again or
    // first read the text where that is later; targetReaskLimit after the read).
    bool targetSettled = true;
    // The pasted text as plain readers get it.
    std::string text;
    // The focused field's text right before the keys (none: the tree showed no text there), and
    // now (none: this look got no answer).
    std::optional<std::string> fieldBefore, fieldNow;
    // Whether the clipboard counts reads at all; whether a read was seen since the keys, and
    // whether the clipboard tells that the reader is the program the keys went to.
    bool readsCounted = true;
    bool read = false;
    bool readerKnown = true;
    // Another program put something else on the clipboard since the text was written.
    bool changedByAnother = false;
    // The program the keys went to has no window left; it is stopped (its keys wait in its queue).
    bool targetGone = false;
    bool targetStopped = false;
    // On the monotonic clock, where that is longer than the watch's pauses.
    Ms sinceKeys{0};
    std::optional<Ms> sinceFirstRead;
};

// The decision on one paste, from its evidence.
struct PasteVerdict {
    enum class Kind {
        wait,        // not known yet: look again later
        arrived,     // the field shows the text (or, where its text cannot be read, a focus that takes text read it)
        notArrived,  // known not to be there (or only part of it): it stays on the clipboard
        unknown,     // nothing tells, and nothing more will: it stays on the clipboard
        overwritten, // another program changed the clipboard before the read: the text is not there
        targetGone,  // the window went before it read the text
    };
    Kind kind = Kind::wait;
    // Why, for the user, where it did not arrive.
    std::string reason;

    // A field whose text can be read has this long after the target's first read to show the
    // text (a busy application fetches it and updates its tree seconds later); the earlier
    // content waits for it.
    static constexpr std::chrono::milliseconds arrivalWaitLimit{5000};
    // A target that has not read the text this long after the keys did not take it.
    static constexpr std::chrono::milliseconds readWaitLimit{10000};
    // Where the clipboard cannot tell reads, the field is looked at after this long.
    static constexpr std::chrono::milliseconds unreadableWait{100};
    // A late answer about the target (the accessibility tree of a busy browser answers after
    // seconds) is waited for this long after the keys, or after the target ran again or first read
    // the text, where that is later.
    static constexpr std::chrono::milliseconds targetWaitLimit{6000};
    // After the target's read, a focus nothing told of yet is asked again this long: a target
    // that was stopped or busy before the keys answers once it runs.
    static constexpr std::chrono::milliseconds targetReaskLimit{1500};

    // Decides from `evidence`; pure.
    static PasteVerdict judge(const PasteEvidence& evidence);
    // Whether the field's text now holds the whole pasted text (white space aside), or the field
    // grew by at least as much: a field that took only part of it (a line edit that cuts long
    // pastes) did not get the text.
    static bool fieldHoldsText(const std::string& before, const std::string& now, const std::string& text);
};

}  // namespace zd
