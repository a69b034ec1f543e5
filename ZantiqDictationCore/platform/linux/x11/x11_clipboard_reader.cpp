/*
 * Reads the selections on the owner thread. Content this program offers is returned from its own
 * offer. Another program's content is read by asking the owner to convert it into a property on
 * our window, waiting for SelectionNotify, and following incremental transfers chunk by chunk.
 * readString tries the text targets in turn; readContents first asks for the target list, then
 * reads the text and each other content target within a time and byte budget. expectFocusedReader
 * records which focused window and client should read next, and readerPresent checks that this
 * window still exists.
 */
#include "platform/linux/x11/x11_clipboard_owner.h"

#include <cstdio>

namespace zd {
namespace {

// Targets that describe the selection rather than hold content.
bool isMetaTarget(const std::string& name) {
    // Any name that starts with an underscore also counts as a description, so readContents never
    // copies such a target into the item.
    static const std::set<std::string> meta = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                               "INSERT_SELECTION", "INSERT_PROPERTY", "LENGTH", "INCR"};
    return meta.contains(name) || name.starts_with("_");
}

// Targets another program offers the plain text under; read as "text/plain".
bool isTextTarget(const std::string& name) {
    // readContents skips these in its loop, because readString has already read the text.
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
           name == "text/plain" || name == "text/plain;charset=utf-8" || name == "TARGETS";
}

// Each byte of 0x80 or above becomes two UTF-8 bytes; for example 0xE9 gives 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::optional<std::pair<Atom, std::string>> X11Clipboard::Owner::convert(Selection selection, Atom target,
                                                                          Clock::time_point deadline, bool* unanswered) {
    const Atom name = selectionAtom(selection);
    const Atom property = transferProperty_;
    const Window window = window_;
    // Deleting the property first means that the value read after the answer is the one this
    // conversion's owner wrote.
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, name, target, property, window_, CurrentTime);
    XEvent event;
    const auto asked = Clock::now();
    // The match checks requestor, selection and target, so an answer meant for an earlier
    // conversion that timed out is not taken for this one.
    if (!waitFor([&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == name &&
                   e.xselection.target == target;
        }, deadline, &event)) {
        // When the connection is lost or stopping, a missed deadline says nothing about the owner,
        // so the owner is neither flagged nor logged.
        if (unanswered && !lost_ && !stopping_) {
            *unanswered = true;
            char owner[32];
            std::snprintf(owner, sizeof owner, "0x%lx", static_cast<unsigned long>(XGetSelectionOwner(display_, name)));
            log_->write(LogType::error, "Clipboard: the owner of " + std::string(selection == Selection::clipboard ? "the clipboard" : "the primary selection") +
                         " (window " + owner + ") did not answer for " + atomName(target) + " within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()) +
                         " ms; its content is not read");
        }
        return std::nullopt;
    }
    // A property of None means the owner refused to convert to this target.
    if (event.xselection.property == 0) return std::nullopt;

    auto take = [&](std::string& into, Atom* type) -> bool {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        // Reading with delete set to True also removes the property; during an incremental
        // transfer, this removal asks the owner for the next chunk.
        if (XGetWindowProperty(display_, window_, property, 0, 0x7fffffff / 4, True, AnyPropertyType, type, &format,
                               &count, &after, &raw) != Success)
            return false;
        if (raw) {
            // Items of 32 bits come as longs; content of 8 or 16 bits as it is.
            const std::size_t bytes = format == 32 ? count * sizeof(long) : count * static_cast<std::size_t>(format / 8);
            into.append(reinterpret_cast<const char*>(raw), bytes);
            XFree(raw);
        }
        return true;
    };
    std::string data;
    Atom type = 0;
    if (!take(data, &type)) return std::nullopt;
    if (type != incr_) return std::make_pair(type, std::move(data));
    // Incremental: each chunk arrives as a new value of the property, which deleting asks for the
    // next; an empty one ends it.
    data.clear();
    for (;;) {
        // Each chunk gets its own kReadTimeout measured from now, not the caller's deadline.
        if (!waitFor([&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            }, Clock::now() + kReadTimeout, nullptr))
            return std::nullopt;
        std::string chunk;
        if (!take(chunk, &type)) return std::nullopt;
        if (chunk.empty()) return std::make_pair(type, std::move(data));
        data += chunk;
        // If the total passes kContentsByteLimit, the whole transfer is given up.
        if (data.size() > kContentsByteLimit) return std::nullopt;
    }
}

std::optional<std::string> X11Clipboard::Owner::readString(Selection selection, bool* unanswered) {
    // Our own offer answers without a round trip, but only with its string data.
    if (auto own = ownContent(selection)) {
        if (auto* text = own->data(ClipboardType::string)) return *text;
        return std::nullopt;
    }
    if (!anyOwner(selection)) return std::nullopt;
    const auto deadline = Clock::now() + kReadTimeout;
    bool late = false;
    // All three targets share one kReadTimeout deadline, and the first target that converts wins.
    for (Atom target : {utf8_, plainUtf8_, static_cast<Atom>(XA_STRING)}) {
        // An owner that did not answer one target is not asked for the next.
        if (late) break;
        auto converted = convert(selection, target, deadline, &late);
        if (late && unanswered) *unanswered = true;
        if (!converted) continue;
        // Only an answer of type STRING to the STRING request is converted from Latin-1; any other
        // answer is returned as raw bytes.
        if (converted->first == XA_STRING && target == XA_STRING) return latin1ToUtf8(converted->second);
        return std::move(converted->second);
    }
    return std::nullopt;
}

ClipboardItem X11Clipboard::Owner::readContents(Selection selection, bool* unanswered) {
    if (auto own = ownContent(selection)) return *own;
    ClipboardItem item;
    if (!anyOwner(selection)) return item;
    const auto deadline = Clock::now() + kContentsBudget;
    bool late = false;
    // Listing the targets may take at most kReadTimeout, and never longer than the overall budget.
    auto listed = convert(selection, targets_, std::min(deadline, Clock::now() + kReadTimeout), &late);
    if (late) {
        // An owner that does not list its types is not asked for each of them in turn.
        if (unanswered) *unanswered = true;
        return item;
    }
    std::vector<Atom> targets;
    // Only an ATOM-typed list is used. Otherwise targets stays empty, and the next step still
    // tries to read text.
    if (listed && listed->first == XA_ATOM) {
        const auto* atoms = reinterpret_cast<const long*>(listed->second.data());
        for (std::size_t i = 0; i < listed->second.size() / sizeof(long); ++i) targets.push_back(static_cast<Atom>(atoms[i]));
    }
    if (std::find(targets.begin(), targets.end(), utf8_) != targets.end() || targets.empty()) {
        if (auto text = readString(selection, &late)) item.setData(ClipboardType::string, *text);
    } else if (std::find(targets.begin(), targets.end(), plainUtf8_) != targets.end() ||
               std::find(targets.begin(), targets.end(), static_cast<Atom>(XA_STRING)) != targets.end()) {
        if (auto text = readString(selection, &late)) item.setData(ClipboardType::string, *text);
    }
    std::size_t total = 0;
    // total is checked before each conversion, so the last target read can push the total past the
    // limit.
    for (Atom target : targets) {
        const std::string name = atomName(target);
        if (name.empty() || isMetaTarget(name) || isTextTarget(name) || item.data(name)) continue;
        if (late || Clock::now() >= deadline || total > kContentsByteLimit) break;
        auto converted = convert(selection, target, std::min(deadline, Clock::now() + kReadTimeout), &late);
        // Answers typed ATOM or INCR are not stored as content.
        if (!converted || converted->first == XA_ATOM || converted->first == incr_) continue;
        total += converted->second.size();
        item.setData(name, std::move(converted->second));
    }
    if (late && unanswered) *unanswered = true;
    return item;
}

std::optional<bool> X11Clipboard::Owner::ownerIsFocused() {
    // Where the compositor relays the selections, the owner is the compositor's, whoever copied.
    if (readers_ != X11Clipboard::Readers::toldApart) return std::nullopt;
    const Window focus = focusedWindow();
    if (!focus) return std::nullopt;
    const Window owner = XGetSelectionOwner(display_, selectionAtom(Selection::clipboard));
    // No owner, or our own window, is reported as not focused.
    if (!owner || owner == window_) return false;
    // Windows of one client share the bits outside the resource mask, so comparing these bits
    // tells whether both windows belong to the same client.
    return X11Display::clientOf(display_, owner) == X11Display::clientOf(display_, focus);
}

Window X11Clipboard::Owner::focusedWindow() {
    Window focus = 0;
    {
        X11ErrorTrap trap(display_);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        // The trap keeps a BadWindow or similar error from these queries from reaching the global
        // handler.
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &raw) == Success && raw) {
            if (count == 1 && format == 32) focus = static_cast<Window>(*reinterpret_cast<long*>(raw));
            XFree(raw);
        }
        if (focus == 0) {
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            // PointerRoot or the root window names no particular window, so the result falls back
            // to 0.
            if (focus == PointerRoot || focus == DefaultRootWindow(display_)) focus = 0;
        }
    }
    return focus;
}

void X11Clipboard::Owner::expectFocusedReader() {
    // The front window as the window manager tells it, else the input focus. Where the compositor
    // relays the reads, the focused window says nothing of who reads: every read from now counts.
    const Window focus = readers_ == X11Clipboard::Readers::toldApart ? focusedWindow() : 0;
    expectedWindow_ = focus;
    expectedClient_ = focus ? X11Display::clientOf(display_, focus) : 0;
    for (int i = 0; i < 2; ++i) {
        // Clients that have already read are kept as early readers, so later reads can be told
        // apart from them. The per-selection read counters restart at zero.
        if (readers_ == X11Clipboard::Readers::toldApart) offers_[i].earlyReaders = offers_[i].readers;
        else offers_[i].earlyReaders.clear();
        reads[i] = 0;
    }
}

bool X11Clipboard::Owner::readerPresent() {
    // With no expected window, the reader is assumed to be present.
    if (!expectedWindow_) return true;
    X11ErrorTrap trap(display_);
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display_, expectedWindow_, &attributes) != 0;
    // The sync makes sure any error from the attributes query reaches the trap before failed() is
    // checked.
    trap.sync();
    return exists && !trap.failed();
}

}  // namespace zd
