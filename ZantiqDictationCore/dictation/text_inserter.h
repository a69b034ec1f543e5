#pragma once

#include <functional>
#include <string>

namespace zd {

// Puts a finished text at the cursor of the focused application.
class TextInserter {
public:
    // How an insertion ended.
    struct Outcome {
        // inserted: known to be in the field (its text changed, or the application read the
        // clipboard where the field cannot be read); unconfirmed: the paste keys went out but
        // nothing shows the text arrived (no field had the focus, a later copy took over, the
        // field stayed as it was); leftOnClipboard: not pasted, the text waits on the clipboard;
        // notInserted: not pasted, and not on the clipboard either.
        enum class Kind { inserted, unconfirmed, leftOnClipboard, notInserted };
        Kind kind = Kind::inserted;
        // Why the paste could not be delivered; empty when it was.
        std::string reason;
        // The keys that paste the text left on the clipboard, where known ("Shift+Insert").
        std::string pasteKeys;
        // Why the user's earlier clipboard is not back, where that is so (see InsertionOutcome).
        std::string clipboardNote;

        static Outcome inserted() { return {}; }
        static Outcome unconfirmed(std::string why) { return {Kind::unconfirmed, std::move(why)}; }
        static Outcome leftOnClipboard(std::string why) { return {Kind::leftOnClipboard, std::move(why)}; }
        static Outcome notInserted(std::string why) { return {Kind::notInserted, std::move(why)}; }
        bool wasInserted() const { return kind == Kind::inserted; }
    };

    virtual ~TextInserter() = default;

    // Main thread. A text is on its way (the stop key): what the focused window takes may be
    // asked now, in parallel with the transcription and the request, for the next insertText().
    virtual void expectText() {}

    // Main thread. `done` runs once on the main thread, possibly before this returns: the text
    // was pasted, or it was left on the clipboard for the user to paste, or it could not be
    // pasted at all, and why.
    virtual void insertText(const std::string& text, std::function<void(Outcome)> done) = 0;
};

}  // namespace zd
