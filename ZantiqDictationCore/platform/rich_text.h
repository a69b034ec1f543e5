#pragma once

#include <memory>
#include <optional>
#include <string>

namespace zd {

// Text with formatting, as imported from HTML.
class AttributedText {
public:
    virtual ~AttributedText() = default;
    virtual std::string plainString() const = 0;
    // Deletes newline characters at the end, one at a time (other trailing white space stays).
    virtual void removeTrailingNewlines() = 0;
    // The whole text as an RTF document; absent when it cannot be written.
    virtual std::optional<std::string> rtfData() const = 0;
};

class RichText {
public:
    virtual ~RichText() = default;
    // Imports an HTML page given as UTF-8; null when it cannot be imported.
    virtual std::unique_ptr<AttributedText> importHTML(const std::string& html) = 0;

    // Qt's HTML import and an RTF writer of ours; the program's root makes the one the run uses.
    static std::shared_ptr<RichText> make();
};

}  // namespace zd
