#pragma once

#include <string_view>

struct cmark_node;

namespace zd {

// A Markdown text parsed by cmark-gfm with the extensions the pasted text may use ("table",
// "strikethrough", "tasklist") and smart punctuation. Owns the tree; MarkdownService walks it.
class MarkdownDocument {
public:
    explicit MarkdownDocument(std::string_view markdown);
    ~MarkdownDocument();
    MarkdownDocument(const MarkdownDocument&) = delete;
    MarkdownDocument& operator=(const MarkdownDocument&) = delete;

    cmark_node* root() const { return root_; }

private:
    cmark_node* root_ = nullptr;
};

}  // namespace zd
