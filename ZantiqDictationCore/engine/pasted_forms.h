#pragma once

#include <string>
#include <string_view>

#include "platform/clipboard.h"

namespace zd {

// The last step before a text goes out as a paste (or is typed): no form of it may hold a
// character that a terminal or an editor takes for a key rather than text. Those are the C0
// controls but tab and line feed, DEL and the C1 controls (U+0080 to U+009F), whether they stand
// in the text as characters or, in the forms a reader decodes (HTML, Markdown, RTF), as the
// references that stand for them (`&#3;`, `&#x1b;`, `\u155?`, `\'03`): a rendered page turns
// those into the characters themselves. Every other character, and every other reference, stays.
namespace PastedForms {

// Whether the code point is one of the characters above.
bool isControl(char32_t c);
// The plain text without them (the primary selection and typed text are plain text too). Bytes
// that are not UTF-8 stay as they are.
std::string plain(std::string_view text);
// HTML or Markdown without them and without the numeric references to them (decimal or
// hexadecimal, any number of leading zeros, with or without the closing semicolon).
std::string markup(std::string_view text);
// RTF without them, without the \uN and \'hh that stand for them (with the \uN's stand-in
// character), and without control bytes outside the document's syntax.
std::string rtf(std::string_view text);
// Every text form of the item, each by its own syntax; a rendered plain text also loses the
// object replacement character (U+FFFC) that an embedded picture leaves in it. True when anything
// was removed.
bool clean(ClipboardItem& item);

}  // namespace PastedForms

}  // namespace zd
