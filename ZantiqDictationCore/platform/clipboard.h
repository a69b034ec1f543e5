#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zd {

namespace ClipboardType {
inline constexpr const char* string = "text/plain";
inline constexpr const char* html = "text/html";
inline constexpr const char* rtf = "text/rtf";
inline constexpr const char* markdown = "text/markdown";
// What clipboard managers look for to leave content out of their history: KDE's hint (Klipper and
// the managers that follow it) with the value "secret", and CopyQ's own.
inline constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";
inline constexpr const char* copyqHidden = "application/x-copyq-hidden";
}  // namespace ClipboardType

// One clipboard item: its types in the order they were set, each with its bytes.
struct ClipboardItem {
    std::vector<std::pair<std::string, std::string>> types;

    void setData(std::string type, std::string data);
    const std::string* data(const std::string& type) const;
    bool empty() const { return types.empty(); }
    bool operator==(const ClipboardItem&) const = default;
};

// The desktop's two selections: the clipboard (copy and paste) and the primary selection (the text
// selected last, pasted with the middle button or Shift+Insert).
enum class Selection { clipboard, primary };

// What became of a write: whether this process holds the content now (another program can take a
// selection at the same moment, and then it is not ours), and how often it was asked for.
struct ClipboardWrite {
    bool held = true;
    int attempts = 1;
    explicit operator bool() const { return held; }
};

// The desktop's clipboard. Used from the main thread only, unless usableFromAnyThread() says
// otherwise.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The plain-text content (UTF-8), absent when the clipboard holds none.
    virtual std::optional<std::string> string() = 0;
    // Grows by at least one whenever the clipboard's content changes, whoever changed it.
    virtual long generation() = 0;
    // Empties the clipboard, whoever holds it.
    virtual void clear() = 0;
    // Replaces the content with one item at once, with no moment in which the clipboard is empty.
    virtual ClipboardWrite writeItem(const ClipboardItem& item) = 0;
    // Everything the clipboard offers, every type with its bytes, to be put back later.
    virtual ClipboardItem contents() = 0;
    // The same, but none when the content could not be read: its owner (another program) did not
    // answer in time. An unread content is not an empty clipboard: it is not to be "put back" as
    // one. Where reads cannot fail that way, contents().
    virtual std::optional<ClipboardItem> readableContents() { return contents(); }
    // True when the content on the clipboard was put there by another program: not by this
    // process, and not an empty clipboard.
    virtual bool heldByAnotherProgram() = 0;
    // Whether that program is the one with the keyboard focus now (an answer to a copy chord sent
    // there comes from it); none where the clipboard cannot tell.
    virtual std::optional<bool> heldByFocusedProgram() { return std::nullopt; }

    // Marks the program that is about to be asked to paste: the one with the keyboard focus now.
    // Until the next call, readCount() counts the reads of that program only, not those of other
    // programs (a clipboard manager copies every new content at once). Where the focused program
    // cannot be told, every program that had not read the content before this call counts.
    virtual void expectReadsByFocusedProgram() {}
    // How many times the marked program has fetched content this process offers on the selection
    // since it was marked (a paste reads it); -1 where the clipboard cannot tell.
    virtual long readCount(Selection selection = Selection::clipboard) {
        (void)selection;
        return -1;
    }
    // Whether readCount() tells the marked program's reads apart from every other program's (a
    // clipboard manager's, the compositor's own copy for its other clients). Where it cannot, a
    // read shows that something fetched the content, not that the application pasted it.
    virtual bool readsTellTheReader() const { return false; }
    // False once the marked program is known to have no window left; true when it cannot be told.
    virtual bool expectedReaderPresent() { return true; }

    // The primary selection: the text selected last, in whichever application. Absent when
    // nothing is selected or the desktop has no such selection.
    virtual std::optional<std::string> selectionString() { return std::nullopt; }
    // Puts the text on the primary selection; none gives it up.
    virtual ClipboardWrite setSelectionString(const std::optional<std::string>& text) {
        (void)text;
        return {};
    }

    // Whether the calls may come from any thread (else from the main thread only).
    virtual bool usableFromAnyThread() const { return false; }
};

}  // namespace zd
