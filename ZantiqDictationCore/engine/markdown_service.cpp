/*
 * Turns a parsed cmark-gfm tree into one HTML page for pasting: renderPage feeds the document's
 * top-level blocks to renderNode, which dispatches on kindOf and recurses through renderChildren,
 * renderListItem and renderTable. A single Walk per page is shared by every call; it caches each
 * node's child list, counts recursion depth against kMaxNestingDepth, and marks up front which
 * nodes hold a code block. Consecutive ordered lists whose numbering continues are merged into one
 * run, with the blocks between them absorbed into the preceding item. renderNode reports the next
 * sibling index, so callers skip whatever a run consumed. With addSpacingAfterElements_, block
 * elements get a trailing "<br>", and the page's last block is unwrapped into a span.
 */
#include "engine/markdown_service.h"

#include <cmark-gfm.h>

#include <string_view>
#include <utility>

namespace zd {

namespace {

// The renderer's own node categories. Extension nodes that are not listed, and anything
// unrecognised, become other, which renderNode turns into an empty string.
enum class Kind {
    document,
    paragraph,
    heading,
    text,
    strong,
    emphasis,
    codeBlock,
    inlineCode,
    orderedList,
    unorderedList,
    listItem,
    link,
    lineBreak,
    softBreak,
    blockQuote,
    thematicBreak,
    image,
    inlineHtml,
    htmlBlock,
    strikethrough,
    table,
    tableHeaderRow,
    tableRow,
    tableCell,
    other,
};

// Core kinds come from the node type (a task-list item is a list item whose type string is
// "tasklist"); the extensions' kinds are only known by their type string.
Kind kindOf(cmark_node* node) {
    // Null gives other, so a missing parent or child can be passed without a check.
    if (node == nullptr) return Kind::other;
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: return Kind::document;
    case CMARK_NODE_PARAGRAPH: return Kind::paragraph;
    case CMARK_NODE_HEADING: return Kind::heading;
    case CMARK_NODE_TEXT: return Kind::text;
    case CMARK_NODE_STRONG: return Kind::strong;
    case CMARK_NODE_EMPH: return Kind::emphasis;
    case CMARK_NODE_CODE_BLOCK: return Kind::codeBlock;
    case CMARK_NODE_CODE: return Kind::inlineCode;
    case CMARK_NODE_LIST:
        // Ordered and bullet lists share one node type and the list type splits them; only ordered
        // lists take part in runs.
        return cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? Kind::orderedList : Kind::unorderedList;
    case CMARK_NODE_ITEM: return Kind::listItem;
    case CMARK_NODE_LINK: return Kind::link;
    case CMARK_NODE_LINEBREAK: return Kind::lineBreak;
    case CMARK_NODE_SOFTBREAK: return Kind::softBreak;
    case CMARK_NODE_BLOCK_QUOTE: return Kind::blockQuote;
    case CMARK_NODE_THEMATIC_BREAK: return Kind::thematicBreak;
    case CMARK_NODE_IMAGE: return Kind::image;
    case CMARK_NODE_HTML_INLINE: return Kind::inlineHtml;
    case CMARK_NODE_HTML_BLOCK: return Kind::htmlBlock;
    default: break;
    }
    // Extension node types are assigned when the extensions register, so only their type names
    // identify them here.
    const char* name = cmark_node_get_type_string(node);
    if (name == nullptr) return Kind::other;
    std::string_view type(name);
    if (type == "table") return Kind::table;
    if (type == "table_header") return Kind::tableHeaderRow;
    if (type == "table_row") return Kind::tableRow;
    if (type == "table_cell") return Kind::tableCell;
    if (type == "strikethrough") return Kind::strikethrough;
    return Kind::other;
}

// These blocks get a trailing "<br>" under addSpacingAfterElements_, and finishLastBlock strips it
// from them. List items, table cells and inline nodes are never spaced.
bool isSpacedBlock(Kind kind) {
    switch (kind) {
    case Kind::paragraph:
    case Kind::heading:
    case Kind::blockQuote:
    case Kind::orderedList:
    case Kind::unorderedList:
    case Kind::codeBlock:
    case Kind::thematicBreak:
    case Kind::table:
        return true;
    default:
        return false;
    }
}

std::string literalOf(cmark_node* node) {
    // A node that carries no literal, such as a container, gives null here; that becomes an empty
    // string so callers can append without checking.
    const char* literal = cmark_node_get_literal(node);
    return literal == nullptr ? std::string() : std::string(literal);
}

// Text from the tree (and from the service) must never become markup: "#include <iostream>" has to
// paste as written, and a quote must not end an attribute.
std::string escaped(std::string_view text) {
    // Each character is handled once, so an existing entity is escaped again: "&lt;" becomes
    // "&amp;lt;" and pastes exactly as typed.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string escapedLiteral(cmark_node* node) { return escaped(literalOf(node)); }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

void removeTrailingBreak(std::string& html) {
    // Drops exactly one "<br>" from the end; a string ending in two keeps one.
    if (endsWith(html, "<br>")) html.resize(html.size() - 4);
}

// The plain text of an image's description, used as its alternative text.
std::string plainText(cmark_node* node) {
    // Only enter events count, and the image node itself is skipped. Text, code and inline HTML
    // contribute their literals and breaks become a single space, so the description "a *b*"
    // yields "a b".
    std::string out;
    cmark_iter* iter = cmark_iter_new(node);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node* current = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || current == node) continue;
        switch (cmark_node_get_type(current)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            out += literalOf(current);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += ' ';
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

// The text of a whole subtree, for nodes nested deeper than the renderer descends.
std::string flatText(cmark_node* node) {
    // Unlike plainText, this takes the literal of every entered node, the starting one included.
    // Containers add nothing because their literal is empty, while code blocks and raw HTML keep
    // their text.
    std::string out;
    cmark_iter* iter = cmark_iter_new(node);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* current = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(current)) {
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += ' ';
            break;
        default:
            out += literalOf(current);
            break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

// Block quotes and lists nest without limit in Markdown; past this depth a subtree is pasted as
// its plain text instead of descending further, so that hostile text cannot exhaust the stack.
constexpr std::size_t kMaxNestingDepth = 256;

// The number the Markdown gave the list's first item.
int listStart(cmark_node* list) { return cmark_node_get_list_start(list); }

}  // namespace

MarkdownService::MarkdownService(std::string markdown, bool addSpacingAfterElements)
    : markdown_(std::move(markdown)), addSpacingAfterElements_(addSpacingAfterElements) {}

const std::string& MarkdownService::pageHead() {
    // A function-local static is built once, with thread-safe initialisation, and returned by
    // reference. The heading-inline classes style the spans that finishLastBlock makes from a
    // final heading.
    static const std::string head =
        "<html>\n"
        "<head>\n"
        "    <meta charset=\"utf-8\">\n"
        "    <style>\n"
        "        body {\n"
        "            font-family: -apple-system, Helvetica, Arial, sans-serif;\n"
        "            font-size: 11pt;\n"
        "        }\n"
        "        /* Styles for transformed headings to behave as inline elements */\n"
        "        .heading-inline {\n"
        "            display: inline; /* Key property for cursor behavior */\n"
        "        }\n"
        "        .h1 { font-size: 2em; font-weight: bold; }\n"
        "        .h2 { font-size: 1.5em; font-weight: bold; }\n"
        "        .h3 { font-size: 1.17em; font-weight: bold; }\n"
        "        .h4 { font-size: 1em; font-weight: bold; } /* Typically matches body font-size */\n"
        "        .h5 { font-size: 0.83em; font-weight: bold; }\n"
        "        .h6 { font-size: 0.67em; font-weight: bold; }\n"
        "    </style>\n"
        "</head>\n"
        "<body>\n";
    return head;
}

// One pass marks every code block and its ancestors, so the run test is a look-up at any depth.
MarkdownService::Walk::Walk(cmark_node* document) {
    // With no document, nothing is marked.
    if (document == nullptr) return;
    cmark_iter* iter = cmark_iter_new(document);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK) continue;
        // Climbs from the code block through its ancestors and stops at the first node already
        // marked, because an earlier code block has marked everything above that node. Each node
        // is inserted at most once, so the pass stays linear in the size of the tree.
        for (cmark_node* up = node; up != nullptr && holdingCodeBlocks_.insert(up).second; up = cmark_node_parent(up)) {
        }
    }
    cmark_iter_free(iter);
}

const std::vector<cmark_node*>& MarkdownService::Walk::children(cmark_node* node) {
    // Each node's children are collected on first request and kept for the Walk's lifetime, so run
    // detection, runItems and the renderers can index the same sibling list repeatedly.
    auto [it, inserted] = children_.try_emplace(node);
    if (inserted) {
        for (cmark_node* child = cmark_node_first_child(node); child != nullptr; child = cmark_node_next(child)) {
            it->second.push_back(child);
        }
    }
    return it->second;
}

std::string MarkdownService::renderPage(cmark_node* document) const {
    // One Walk per page: the code-block marks and the child cache belong to this document and are
    // dropped with it.
    Walk walk(document);
    std::vector<std::string> blocks;
    if (document != nullptr) {
        const auto& children = walk.children(document);
        std::size_t position = 0;
        while (position < children.size()) {
            Rendered rendered = renderNode(walk, children[position], document, position);
            blocks.push_back(std::move(rendered.html));
            // The position jumps by rendered.next, so siblings absorbed by an ordered-list run are
            // not rendered a second time.
            position = rendered.next;
        }
        // The kind of the document's last child decides the unwrapping. The tag checks in
        // finishLastBlock leave a block untouched when it lacks the expected opening and closing
        // tags.
        if (!blocks.empty()) finishLastBlock(blocks, children.back());
    }
    std::string body;
    for (const auto& block : blocks) body += block;
    // Removes one "<br>" left at the very end by the last block's spacing or by a final break.
    removeTrailingBreak(body);
    // Nothing after the last character: white space there (a line break before the closing tag, a
    // raw block's own) would arrive as a trailing space in every target.
    while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
    return pageHead() + body + "</body>\n</html>";
}

void MarkdownService::finishLastBlock(std::vector<std::string>& blocks, cmark_node* lastBlock) const {
    // Works on a copy of the last block and writes the result back.
    if (lastBlock == nullptr || blocks.empty()) return;
    std::string last = blocks.back();
    const Kind kind = kindOf(lastBlock);
    // The spacing "<br>" must come off before the tag checks below; otherwise "<p>x</p><br>" would
    // not end with "</p>" and would stay a block.
    if (addSpacingAfterElements_ && isSpacedBlock(kind)) removeTrailingBreak(last);
    if (kind == Kind::paragraph) {
        if (startsWith(last, "<p>") && endsWith(last, "</p>") && last.size() >= 7) {
            // Unwraps "<p>Hi</p>" (9 characters) into "<span>Hi</span>": substr(3, 9 - 7) keeps
            // the 2 characters between the 3-character "<p>" and the 4-character "</p>", so the
            // page does not end with a block break.
            last = "<span>" + last.substr(3, last.size() - 7) + "</span>";
        }
    } else if (kind == Kind::heading) {
        const std::string level = std::to_string(cmark_node_get_heading_level(lastBlock));
        const std::string open = "<h" + level + ">";
        const std::string close = "</h" + level + ">";
        if (startsWith(last, open) && endsWith(last, close) && last.size() >= open.size() + close.size()) {
            // A heading becomes an inline span carrying pageHead's class for the same level, so
            // "<h2>Title</h2>" turns into "<span class=\"heading-inline h2\">Title</span>".
            last = "<span class=\"heading-inline h" + level + "\">" +
                   last.substr(open.size(), last.size() - open.size() - close.size()) + "</span>";
        }
    }
    blocks.back() = std::move(last);
}

MarkdownService::Rendered MarkdownService::renderNode(Walk& walk, cmark_node* node, cmark_node* parent,
                                                      std::size_t position) const {
    std::string html;
    // By default a node consumes only itself; an ordered-list run moves next past every sibling it
    // absorbed.
    std::size_t next = position + 1;
    // Past the depth limit the whole subtree is flattened to escaped text with no further
    // recursion, though it still gets its spacing.
    if (walk.depth >= kMaxNestingDepth) {
        html = escaped(flatText(node));
        appendSpacing(html, node, parent);
        return {std::move(html), next};
    }
    // depth counts the nodes being rendered along the current path. It is restored before
    // returning, so every sibling starts at the same depth.
    ++walk.depth;
    switch (kindOf(node)) {
    case Kind::paragraph:
        html = "<p>" + renderChildren(walk, node) + "</p>";
        break;
    case Kind::heading: {
        const std::string level = std::to_string(cmark_node_get_heading_level(node));
        html = "<h" + level + ">" + renderChildren(walk, node) + "</h" + level + ">";
        break;
    }
    case Kind::text:
        html = escapedLiteral(node);
        break;
    case Kind::strong:
        html = "<strong>" + renderChildren(walk, node) + "</strong>";
        break;
    case Kind::emphasis:
        html = "<em>" + renderChildren(walk, node) + "</em>";
        break;
    case Kind::codeBlock:
        html = "<pre><code>" + escapedLiteral(node) + "</code></pre>";
        break;
    case Kind::inlineCode:
        html = "<code>" + escapedLiteral(node) + "</code>";
        break;
    case Kind::orderedList: {
        // A negative end means no run starts here; otherwise the siblings from position through
        // end are rendered together.
        const std::ptrdiff_t end = orderedListRunEnd(walk, parent, position);
        if (end < 0) {
            html = renderPlainList(walk, node, true);
        } else {
            const auto through = static_cast<std::size_t>(end);
            // Runs holding a code block are written as numbered divs and all other runs as one
            // <ol>. The Walk's precomputed marks make this test one lookup per sibling.
            html = runContainsCodeBlock(walk, parent, position, through)
                       ? renderNumberedRun(walk, parent, position, through)
                       : renderOrderedListRun(walk, parent, position, through);
            next = through + 1;
        }
        break;
    }
    case Kind::unorderedList:
        html = renderPlainList(walk, node, false);
        break;
    case Kind::link: {
        const char* url = cmark_node_get_url(node);
        // The URL is escaped so that a quote in it cannot close the double-quoted href.
        html = "<a href=\"" + escaped(url == nullptr ? "" : url) + "\">" + renderChildren(walk, node) + "</a>";
        break;
    }
    case Kind::lineBreak:
    case Kind::softBreak:
        html = "<br>";
        break;
    case Kind::blockQuote:
        html = "<blockquote>" + renderChildren(walk, node) + "</blockquote>";
        break;
    case Kind::thematicBreak:
        html = "<hr>";
        break;
    case Kind::image:
        // Its description: the address of a picture the target cannot load would arrive as an
        // object replacement character (U+FFFC) in plain and rich text alike.
        html = escaped(plainText(node));
        break;
    case Kind::inlineHtml:
    case Kind::htmlBlock:
        // Raw markup from the text is shown as the characters it is made of, never interpreted.
        html = escapedLiteral(node);
        break;
    case Kind::strikethrough:
        html = "<del>" + renderChildren(walk, node) + "</del>";
        break;
    case Kind::table:
        html = renderTable(walk, node);
        break;
    // Kinds with no case here (document, list item, table row or cell reached directly, and other)
    // render as an empty string.
    default:
        break;
    }
    --walk.depth;
    // Spacing is added after depth is restored and is tried for every kind, but only spaced blocks
    // outside a list item receive it.
    appendSpacing(html, node, parent);
    return {std::move(html), next};
}

std::string MarkdownService::renderChildren(Walk& walk, cmark_node* node) const {
    std::string html;
    const auto& children = walk.children(node);
    std::size_t position = 0;
    // Like renderPage's loop, this advances by rendered.next, so a run inside a block quote or
    // other container consumes its absorbed siblings only once.
    while (position < children.size()) {
        Rendered rendered = renderNode(walk, children[position], node, position);
        html += rendered.html;
        position = rendered.next;
    }
    return html;
}

void MarkdownService::appendSpacing(std::string& html, cmark_node* node, cmark_node* parent) const {
    if (!addSpacingAfterElements_) return;
    // Blocks placed directly in a list item, such as a nested list, get no "<br>", so they open no
    // blank line inside the <li>.
    if (kindOf(parent) == Kind::listItem) return;
    if (isSpacedBlock(kindOf(node))) html += "<br>";
}

std::ptrdiff_t MarkdownService::orderedListRunEnd(Walk& walk, cmark_node* parent, std::size_t position) const {
    const auto& children = walk.children(parent);
    if (position >= children.size() || kindOf(children[position]) != Kind::orderedList) return -1;
    // expected is the start number the next list needs to continue the count: a list starting at 1
    // with 2 items expects 3.
    long expected = listStart(children[position]) + static_cast<long>(walk.children(children[position]).size());
    std::size_t last = position;
    for (std::size_t i = position + 1; i < children.size(); ++i) {
        // Non-list siblings between lists are passed over. A list starting at expected extends the
        // run, and the first ordered list with any other start ends it. For example, [ol start 1,
        // 2 items][paragraph][ol start 3, 1 item] returns 2.
        if (kindOf(children[i]) != Kind::orderedList) continue;
        if (listStart(children[i]) != expected) break;
        expected = listStart(children[i]) + static_cast<long>(walk.children(children[i]).size());
        last = i;
    }
    // A list directly after the run's last list joins the run too. An ordered one adds its items
    // to the run, and an unordered one is absorbed into the last item.
    if (last + 1 < children.size()) {
        const Kind following = kindOf(children[last + 1]);
        if (following == Kind::orderedList || following == Kind::unorderedList) {
            return static_cast<std::ptrdiff_t>(last + 1);
        }
    }
    return static_cast<std::ptrdiff_t>(last);
}

bool MarkdownService::runContainsCodeBlock(Walk& walk, cmark_node* parent, std::size_t from,
                                           std::size_t through) const {
    const auto& children = walk.children(parent);
    // Bounded both by through and by the number of siblings.
    for (std::size_t i = from; i <= through && i < children.size(); ++i) {
        if (containsCodeBlock(walk, children[i])) return true;
    }
    return false;
}

// Answers from the marks the Walk made up front, so no subtree is searched again.
bool MarkdownService::containsCodeBlock(Walk& walk, cmark_node* node) const { return walk.holdsCodeBlock(node); }

// The items of a run in order, each with the blocks that follow its list absorbed into the list's
// last item, and one trailing "<br>" taken off.
std::vector<std::string> MarkdownService::runItems(Walk& walk, cmark_node* parent, std::size_t from,
                                                   std::size_t through) const {
    std::vector<std::string> items;
    const auto& children = walk.children(parent);
    std::size_t i = from;
    while (i <= through && i < children.size()) {
        cmark_node* list = children[i];
        if (kindOf(list) != Kind::orderedList) {
            ++i;
            continue;
        }
        const auto& listItems = walk.children(list);
        std::size_t j = i + 1;
        for (std::size_t k = 0; k < listItems.size(); ++k) {
            std::string content = renderListItem(walk, listItems[k]);
            if (k + 1 == listItems.size()) {
                // Only the last item of each list absorbs. Every following sibling that is not an
                // ordered list, up to through, is rendered at its own position and appended, so a
                // paragraph between two continuing lists stays inside the numbered item before it.
                while (j < children.size() && j <= through && kindOf(children[j]) != Kind::orderedList) {
                    Rendered absorbed = renderNode(walk, children[j], parent, j);
                    content += absorbed.html;
                    j = absorbed.next;
                }
            }
            // Removes the final spacing of the absorbed blocks so that each item ends at its own
            // text.
            removeTrailingBreak(content);
            items.push_back(std::move(content));
        }
        i = j;
    }
    return items;
}

std::string MarkdownService::renderOrderedListRun(Walk& walk, cmark_node* parent, std::size_t from,
                                                  std::size_t through) const {
    std::string html = "<ol>";
    for (const auto& item : runItems(walk, parent, from, through)) html += "<li>" + item + "</li>";
    return html + "</ol>";
}

std::string MarkdownService::renderNumberedRun(Walk& walk, cmark_node* parent, std::size_t from,
                                               std::size_t through) const {
    std::string html = "<div>";
    // Numbers are written as text, counting from 1 across the whole run. With spacing on, two
    // items a and b give "<div><div>1. a</div><br><div>2. b</div></div>" once the trailing "<br>"
    // is removed; without spacing, there is no "<br>" between the divs.
    int number = 1;
    for (const auto& item : runItems(walk, parent, from, through)) {
        html += "<div>" + std::to_string(number++) + ". " + item + "</div>";
        if (addSpacingAfterElements_ && !endsWith(html, "<br>")) html += "<br>";
    }
    removeTrailingBreak(html);
    return html + "</div>";
}

std::string MarkdownService::renderListItem(Walk& walk, cmark_node* item) const {
    std::string content;
    const auto& children = walk.children(item);
    std::size_t position = 0;
    while (position < children.size()) {
        std::size_t next = position + 1;
        content += renderListItemChild(walk, children[position], item, position, next);
        position = next;
    }
    return content;
}

// A child is rendered at its own position, so that an ordered-list run inside an item reads the
// item's later children and the ones it absorbs are not rendered a second time.
std::string MarkdownService::renderListItemChild(Walk& walk, cmark_node* child, cmark_node* item,
                                                 std::size_t position, std::size_t& next) const {
    // A paragraph in an item is rendered without its <p> and without spacing, so the item's text
    // sits directly in the <li>.
    if (kindOf(child) == Kind::paragraph) {
        next = position + 1;
        return renderChildren(walk, child);
    }
    Rendered rendered = renderNode(walk, child, item, position);
    next = rendered.next;
    return rendered.html;
}

std::string MarkdownService::renderPlainList(Walk& walk, cmark_node* list, bool ordered) const {
    std::string html = ordered ? "<ol>" : "<ul>";
    // Every child of the list is taken as an item. A nested list inside an item goes back through
    // renderNode, so it may itself start a run.
    for (cmark_node* item : walk.children(list)) html += "<li>" + renderListItem(walk, item) + "</li>";
    return html + (ordered ? "</ol>" : "</ul>");
}

// cmark-gfm gives a table rows (one header row, then body rows) of cells.
std::string MarkdownService::renderTable(Walk& walk, cmark_node* table) const {
    std::string html = "<table>";
    for (cmark_node* row : walk.children(table)) {
        const Kind rowKind = kindOf(row);
        // Children that are not rows are skipped; header cells become <th> and body cells <td>.
        if (rowKind != Kind::tableHeaderRow && rowKind != Kind::tableRow) continue;
        const char* cellTag = rowKind == Kind::tableHeaderRow ? "th" : "td";
        html += "<tr>";
        for (cmark_node* cell : walk.children(row)) {
            html += std::string("<") + cellTag + ">" + renderChildren(walk, cell) + "</" + cellTag + ">";
        }
        html += "</tr>";
    }
    return html + "</table>";
}

}  // namespace zd
