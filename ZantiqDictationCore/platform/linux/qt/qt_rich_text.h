#pragma once

#include "platform/rich_text.h"

namespace zd {

// HTML import through QTextDocument (needs a QGuiApplication for fonts), RTF export through a small
// writer of ours that keeps bold, italic, underline, strike-through, monospace, sizes, links, lists
// and paragraphs.
class QtRichText final : public RichText {
public:
    std::unique_ptr<AttributedText> importHTML(const std::string& html) override;
};

}  // namespace zd
