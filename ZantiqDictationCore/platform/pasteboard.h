#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zd {

namespace PasteboardType {
inline constexpr const char* string = "text/plain";
inline constexpr const char* html = "text/html";
inline constexpr const char* rtf = "text/rtf";
inline constexpr const char* markdown = "text/markdown";
}  // namespace PasteboardType

// One pasteboard item: its types in the order they were set, each with its bytes.
struct PasteboardItem {
    std::vector<std::pair<std::string, std::string>> types;

    void setData(std::string type, std::string data);
    const std::string* data(const std::string& type) const;
    bool empty() const { return types.empty(); }
    bool operator==(const PasteboardItem&) const = default;
};

// The desktop's clipboard. Used from the main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The plain-text content (UTF-8), absent when the clipboard holds none.
    virtual std::optional<std::string> string() = 0;
    // Grows by at least one whenever the clipboard's content changes, whoever changed it.
    virtual long changeCount() = 0;
    virtual void clearContents() = 0;
    // Replaces the content with one item.
    virtual void writeItem(const PasteboardItem& item) = 0;
    // Everything the clipboard offers, every type with its bytes, to be put back later.
    virtual PasteboardItem contents() = 0;
    // True when the content on the clipboard was put there by another program: not by this
    // process, and not an empty clipboard.
    virtual bool heldByAnotherProgram() = 0;

    // How many times other programs have fetched content this process put on the clipboard (a
    // paste reads it); -1 where the clipboard cannot tell.
    virtual long readCount() { return -1; }

    // The primary selection: the text selected last, in whichever application. Absent when
    // nothing is selected or the desktop has no such selection.
    virtual std::optional<std::string> selectionString() { return std::nullopt; }
    // Puts the text on the primary selection; none gives it up.
    virtual void setSelectionString(const std::optional<std::string>& text) { (void)text; }

    // The desktop's clipboard (Qt's on Linux; needs a QGuiApplication), created on first use.
    static std::shared_ptr<Pasteboard> general();
};

}  // namespace zd
