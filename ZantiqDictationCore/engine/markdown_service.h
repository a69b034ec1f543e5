#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct cmark_node;

namespace zd {

// Renders a parsed Markdown document (cmark-gfm's tree, see MarkdownDocument) as one compact HTML
// page shaped for pasting into another application's text field: no white space between elements,
// optional "<br>" after block elements, ordered lists that the parser split apart merged back into
// one numbered sequence, and the last top-level block turned into an inline element so the cursor
// stays on its line after the paste.
class MarkdownService {
public:
    MarkdownService(std::string markdown, bool addSpacingAfterElements);

    const std::string& markdown() const { return markdown_; }
    bool addSpacingAfterElements() const { return addSpacingAfterElements_; }

    // The whole page for `document` (the tree of markdown()). Never fails; keeps no state.
    std::string renderPage(cmark_node* document) const;

    // The fixed page head, up to and including "<body>\n".
    static const std::string& pageHead();

private:
    struct Rendered {
        std::string html;
        std::size_t next;
    };
    // Children of the nodes met during one rendering, so that positions are read in constant time.
    class Walk {
    public:
        explicit Walk(cmark_node* document);
        const std::vector<cmark_node*>& children(cmark_node* node);
        // Whether the node is a code block or holds one at any depth.
        bool holdsCodeBlock(cmark_node* node) const { return holdingCodeBlocks_.contains(node); }
        std::size_t depth = 0;

    private:
        std::unordered_map<cmark_node*, std::vector<cmark_node*>> children_;
        std::unordered_set<cmark_node*> holdingCodeBlocks_;
    };

    Rendered renderNode(Walk& walk, cmark_node* node, cmark_node* parent, std::size_t position) const;
    std::string renderChildren(Walk& walk, cmark_node* node) const;
    void appendSpacing(std::string& html, cmark_node* node, cmark_node* parent) const;
    std::ptrdiff_t orderedListRunEnd(Walk& walk, cmark_node* parent, std::size_t position) const;
    bool runContainsCodeBlock(Walk& walk, cmark_node* parent, std::size_t from, std::size_t through) const;
    bool containsCodeBlock(Walk& walk, cmark_node* node) const;
    std::string renderOrderedListRun(Walk& walk, cmark_node* parent, std::size_t from, std::size_t through) const;
    std::string renderNumberedRun(Walk& walk, cmark_node* parent, std::size_t from, std::size_t through) const;
    std::vector<std::string> runItems(Walk& walk, cmark_node* parent, std::size_t from, std::size_t through) const;
    std::string renderListItem(Walk& walk, cmark_node* item) const;
    std::string renderListItemChild(Walk& walk, cmark_node* child, cmark_node* item, std::size_t position,
                                    std::size_t& next) const;
    std::string renderPlainList(Walk& walk, cmark_node* list, bool ordered) const;
    std::string renderTable(Walk& walk, cmark_node* table) const;
    void finishLastBlock(std::vector<std::string>& blocks, cmark_node* lastBlock) const;

    std::string markdown_;
    bool addSpacingAfterElements_;
};

}  // namespace zd
