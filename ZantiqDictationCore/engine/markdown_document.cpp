/*
 * Parses a Markdown string into a cmark-gfm tree at construction and frees that tree on
 * destruction; the parser exists only inside the constructor.
 */
#include "engine/markdown_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <mutex>

namespace zd {

MarkdownDocument::MarkdownDocument(std::string_view markdown) {
    // Registering the core extensions touches a global registry: once per process.
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SMART);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        // An extension that cannot be found is left off, and parsing goes on without it.
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        }
    }
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    // The finished tree outlives the parser, which is freed at once; root_ owns the tree from here
    // on.
    root_ = cmark_parser_finish(parser);
    cmark_parser_free(parser);
}

MarkdownDocument::~MarkdownDocument() {
    if (root_ != nullptr) cmark_node_free(root_);
}

}  // namespace zd
