/*
 * Owns the CLIPBOARD and PRIMARY selections from a thread with its own X connection and an
 * unmapped window. start() opens the connection, interns the atoms, subscribes to XFixes owner
 * changes where available and launches run(). run() loops over queued jobs from work_, pending X
 * events and stalled transfers, then sleeps in poll on the connection and a wake pipe. write and
 * clear use waitFor, which goes on handling unrelated events while it waits for one. Incoming
 * events reach handle(), which sends requests to serve(); serve converts through convertInto and
 * dataFor, sends large content in INCR chunks kept in transfers_, and counts reads in offers_, one
 * Offer per Selection value.
 */
#include "platform/linux/x11/x11_clipboard_owner.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace zd {
namespace {

// STRING is Latin-1: characters outside it cannot be offered there.
std::optional<std::string> utf8ToLatin1(const std::string& text) {
    // Lead bytes C2 and C3 cover exactly U+0080 to U+00FF. Example: "é" is C3 A9, and ((0xC3 &
    // 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9. Any other non-ASCII byte means a character
    // outside Latin-1.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

bool X11Clipboard::Owner::start() {
    lost_ = false;
    // The callback only marks the connection lost; run() and waitFor check lost_ to stop.
    display_ = X11Display::open([](Display*, void* self) { static_cast<Owner*>(self)->lost_ = true; }, this);
    if (!display_) return false;
    int fixesError = 0;
    // Without XFixes, fixesEventBase_ stays -1, and handle() then counts clipboard changes from
    // SelectionClear instead.
    if (!XFixesQueryExtension(display_, &fixesEventBase_, &fixesError)) fixesEventBase_ = -1;
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // The 1x1 InputOnly window is never mapped. Its PropertyChangeMask is what lets serverTime see
    // the PropertyNotify for its own property.
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    multiple_ = atom("MULTIPLE");
    timestamp_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    atomPair_ = atom("ATOM_PAIR");
    utf8_ = atom("UTF8_STRING");
    text_ = atom("TEXT");
    plainUtf8_ = atom("text/plain;charset=utf-8");
    plain_ = atom("text/plain");
    stamp_ = atom("_ZD_TIMESTAMP");
    transferProperty_ = atom("_ZD_SELECTION");
    // Both selections are watched on the root window for a new owner, a destroyed owner window and
    // a closed owner client.
    if (fixesEventBase_ >= 0) {
        const unsigned long mask = XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask;
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboard_, mask);
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), XA_PRIMARY, mask);
    }
    // XSync makes the window and the subscriptions exist on the server before the thread starts
    // using them.
    XSync(display_, False);
    // If the wake pipe cannot be made, the connection is closed and start reports failure, so the
    // caller does not keep this Owner.
    if (!(wake_ = PipeEnds::open(O_CLOEXEC | O_NONBLOCK))) {
        X11Display::close(display_);
        display_ = nullptr;
        return false;
    }
    // Both flags are set before the thread exists, so running() is already true when start
    // returns.
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void X11Clipboard::Owner::stop() {
    if (thread_.joinable()) {
        // Setting stopping_ and writing one byte to the wake pipe breaks run() out of its poll,
        // which may be waiting without a timeout.
        stopping_ = true;
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wake_->write.get(), &byte, 1);
        thread_.join();
    }
    running_ = false;
    wake_.reset();
    if (display_) {
        if (lost_) X11Display::abandon(display_);
        else X11Display::close(display_);  // gives up the selections this connection holds
    }
    display_ = nullptr;
    // Work still queued (the thread ended before it) is dropped; its callers have given up.
    std::lock_guard lock(mutex_);
    work_.clear();
}

void X11Clipboard::Owner::run() {
    // Requestors may go away while they are being answered: their errors end nothing.
    trap_ = std::make_unique<X11ErrorTrap>(display_);
    const int fd = ConnectionNumber(display_);
    while (!stopping_ && !lost_) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            // Swapping the queue out under the lock lets the jobs run without holding mutex_, so
            // new work can be queued meanwhile.
            work.swap(work_);
        }
        for (auto& job : work) job();
        // All events already received are handled before any sleep, so a poll never waits on
        // events that Xlib has already buffered.
        while (!lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        if (lost_) break;
        // Stalled incremental transfers are given up.
        const auto now = Clock::now();
        // kTransferTimeout counts from lastActivity, which each sent chunk renews.
        std::erase_if(transfers_, [&](const Transfer& t) { return now - t.lastActivity > kTransferTimeout; });
        bool queued;
        {
            std::lock_guard lock(mutex_);
            queued = !work_.empty();
        }
        // Work queued while jobs or events were being handled is taken at once, without blocking
        // in poll.
        if (queued) continue;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_->read.get(), POLLIN, 0}};
        // While transfers are open, poll wakes every 500 ms so stalled ones get pruned; otherwise
        // it sleeps until X data or a wake byte arrives.
        const int timeout = transfers_.empty() ? -1 : 500;
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            // The pipe is non-blocking and is drained until read returns nothing, so several wake
            // bytes cause a single pass.
            while (::read(wake_->read.get(), buffer, sizeof buffer) > 0) {
            }
        }
        // An error or hangup on the X socket ends the loop as a lost display.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) lost_ = true;
    }
    if (!lost_) trap_.reset();
    else trap_.release();  // its connection is gone: nothing to wait for (the few bytes stay)
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    done_.notify_all();
}

// Returns true with the first event that matches. Every other event is handled as usual meanwhile,
// so paste requests are still answered during a write. It returns false when the connection is
// lost, stopping_ is set or the deadline passes.
bool X11Clipboard::Owner::waitFor(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline,
                                   XEvent* out) {
    const int fd = ConnectionNumber(display_);
    // The flush puts the request whose answer is awaited on the wire before any poll.
    XFlush(display_);
    for (;;) {
        while (!lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (match(event)) {
                if (out) *out = event;
                return true;
            }
            handle(event);
        }
        const auto now = Clock::now();
        if (lost_ || stopping_ || now >= deadline) return false;
        pollfd pfd{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Waiting at least 1 ms keeps a sub-millisecond remainder from turning into a zero-timeout
        // busy loop until the deadline.
        if (::poll(&pfd, 1, static_cast<int>(std::max<long long>(1, left))) < 0 && errno != EINTR) return false;
    }
}

Time X11Clipboard::Owner::serverTime() {
    // Appending nothing changes nothing but makes the server announce the property, with its time.
    XChangeProperty(display_, window_, stamp_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const Window window = window_;
    const Atom stamp = stamp_;
    if (waitFor([&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == stamp;
        }, Clock::now() + kReadTimeout, &event))
        return event.xproperty.time;
    // On timeout CurrentTime is used instead.
    return CurrentTime;
}

ClipboardWrite X11Clipboard::Owner::write(Selection selection, const ClipboardItem& item) {
    Offer& offer = offers_[static_cast<int>(selection)];
    const Atom name = selectionAtom(selection);
    ClipboardWrite result{false, 0};
    // Each attempt asks for a fresh server time, so a retry never reuses a time that has already
    // been overtaken.
    while (result.attempts < writeAttempts && !lost_) {
        ++result.attempts;
        const Time time = serverTime();
        // The content is in place before the selection is taken: a clipboard manager asks for it
        // the moment it sees the new owner.
        offer.item = item;
        offer.owned = true;
        offer.since = time;
        // A new content starts with no readers recorded.
        offer.readers.clear();
        offer.earlyReaders.clear();
        XSetSelectionOwner(display_, name, window_, time);
        // XGetSelectionOwner waits on a reply from the server, so it shows whether the claim took
        // effect; a refused time or a newer owner leaves another window there.
        if (XGetSelectionOwner(display_, name) == window_) {
            result.held = true;
            // The XFixes notification about this process's own window is ignored in handle(), so
            // each own write is counted once, here.
            changes.fetch_add(1);
            return result;
        }
        offer.owned = false;
        // Another program took it in the same instant: let its request settle, then ask again.
        waitFor([](const XEvent&) { return false; }, Clock::now() + std::chrono::milliseconds(20 * result.attempts),
                nullptr);
    }
    // When every attempt failed, or the display was lost, no content is kept; `attempts` tells the
    // caller how many tries were made.
    offer.item = {};
    return result;
}

void X11Clipboard::Owner::clear(Selection selection) {
    Offer& offer = offers_[static_cast<int>(selection)];
    const Atom name = selectionAtom(selection);
    // Any client may leave a selection without owner, with a time no older than its last change.
    if (XGetSelectionOwner(display_, name) != 0) {
        // The clipboard's change count goes up only when a clipboard that had an owner is cleared.
        XSetSelectionOwner(display_, name, 0, serverTime());
        if (selection == Selection::clipboard) changes.fetch_add(1);
    }
    // The offer is reset whether or not there was an owner to remove.
    offer = {};
}

std::optional<ClipboardItem> X11Clipboard::Owner::ownContent(Selection selection) const {
    const Offer& offer = offers_[static_cast<int>(selection)];
    // Content is returned only while this process still holds the selection.
    if (!offer.owned) return std::nullopt;
    return offer.item;
}

bool X11Clipboard::Owner::foreignOwner(Selection selection) {
    const Window owner = XGetSelectionOwner(display_, selectionAtom(selection));
    // An owner of 0 (None) means nobody holds the selection.
    return owner != 0 && owner != window_;
}

bool X11Clipboard::Owner::anyOwner(Selection selection) {
    return XGetSelectionOwner(display_, selectionAtom(selection)) != 0;
}

void X11Clipboard::Owner::handle(XEvent& event) {
    if (fixesEventBase_ >= 0 && event.type == fixesEventBase_ + XFixesSelectionNotify) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        // Notifications about this process's own window are skipped, because write() counts those
        // changes itself.
        if (notify.owner != window_) {
            if (auto selection = selectionOf(notify.selection)) {
                Offer& offer = offers_[static_cast<int>(*selection)];
                // Another program took the selection (or its owner went away).
                if (offer.owned && notify.selection_timestamp >= offer.since) offer = {};
                if (*selection == Selection::clipboard) changes.fetch_add(1);
            }
        }
        return;
    }
    switch (event.type) {
        case SelectionRequest:
            serve(event.xselectionrequest);
            break;
        case SelectionClear: {
            if (auto selection = selectionOf(event.xselectionclear.selection)) {
                Offer& offer = offers_[static_cast<int>(*selection)];
                // A clear older than the write that took the selection again is stale.
                if (event.xselectionclear.time == CurrentTime || event.xselectionclear.time >= offer.since) {
                    const bool wasOwned = offer.owned;
                    offer = {};
                    // With XFixes, the same change is counted from its notification, so it is
                    // counted here only without it.
                    if (wasOwned && fixesEventBase_ < 0 && *selection == Selection::clipboard) changes.fetch_add(1);
                }
            }
            break;
        }
        case PropertyNotify: {
            // Only deletions matter: a requestor deletes the property once it has read a chunk.
            if (event.xproperty.state != PropertyDelete) break;
            for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
                if (it->requestor != event.xproperty.window || it->property != event.xproperty.atom) continue;
                // The empty chunk has been read, so the transfer ends. The requestor's property
                // events are deselected only when no other transfer to it is still open.
                if (it->finished) {
                    const Window requestor = it->requestor;
                    // The requestor is copied before erase invalidates `it`, and the loop is left
                    // right afterwards.
                    transfers_.erase(it);
                    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                                  [&](const Transfer& t) { return t.requestor == requestor; });
                    if (!more) XSelectInput(display_, requestor, NoEventMask);
                } else {
                    // The next chunk may be the empty one that marks the end.
                    sendNextChunk(*it);
                }
                break;
            }
            break;
        }
        default:
            break;
    }
}

std::string X11Clipboard::Owner::atomName(Atom a) {
    // Names are cached even when empty, so a failed lookup is not repeated.
    if (auto it = names_.find(a); it != names_.end()) return it->second;
    std::string name;
    if (char* raw = XGetAtomName(display_, a)) {
        name = raw;
        XFree(raw);
    }
    names_[a] = name;
    return name;
}

std::vector<Atom> X11Clipboard::Owner::targetsOf(const ClipboardItem& item) {
    // These three targets are offered for every item, even an empty one.
    std::vector<Atom> list = {targets_, timestamp_, multiple_};
    for (const auto& [type, data] : item.types) {
        if (type == ClipboardType::string) {
            for (Atom a : {utf8_, plainUtf8_, plain_, text_}) list.push_back(a);
            // STRING is Latin-1: offered only for text that has no other characters.
            if (utf8ToLatin1(data)) list.push_back(XA_STRING);
        } else if (type == ClipboardType::rtf) {
            list.push_back(atom("text/rtf"));
            // RTF goes under both names, unless the item carries its own application/rtf, which
            // the loop then lists under that name.
            if (!item.data("application/rtf")) list.push_back(atom("application/rtf"));
        } else {
            list.push_back(atom(type.c_str()));
        }
    }
    return list;
}

const std::string* X11Clipboard::Owner::dataFor(const ClipboardItem& item, Atom target, std::string& scratch,
                                                 Atom* type) {
    *type = target;
    if (target == utf8_ || target == plainUtf8_ || target == plain_ || target == text_) {
        // TEXT is answered with the type UTF8_STRING.
        if (target == text_) *type = utf8_;
        return item.data(ClipboardType::string);
    }
    if (target == XA_STRING) {
        const std::string* text = item.data(ClipboardType::string);
        if (!text) return nullptr;
        auto latin1 = utf8ToLatin1(*text);
        if (!latin1) return nullptr;
        scratch = std::move(*latin1);
        return &scratch;
    }
    const std::string name = atomName(target);
    // Example: a request for application/rtf on an item that has only ClipboardType::rtf is served
    // from that.
    if (name == "application/rtf" && !item.data(name)) return item.data(ClipboardType::rtf);
    if (name == ClipboardType::string) return nullptr;  // served above under its X names
    return item.data(name);
}

std::size_t X11Clipboard::Owner::maxChunk() const {
    // Request sizes are in 4-byte units; the extended size is used where the server offers it.
    long units = XExtendedMaxRequestSize(display_);
    if (units <= 0) units = XMaxRequestSize(display_);
    const std::size_t bytes = static_cast<std::size_t>(units) * 4;
    // 1024 bytes are left for the request itself, and chunks are capped at 256 KiB. Example: 65535
    // units give 262140 bytes, minus 1024 is 261116; a large extended size is capped at 262144.
    return std::min<std::size_t>(bytes > 1024 ? bytes - 1024 : 1024, 256u * 1024);
}

bool X11Clipboard::Owner::convertInto(Selection selection, Window requestor, Atom target, Atom property,
                                       bool allowIncremental, bool* isContent) {
    const Offer& offer = offers_[static_cast<int>(selection)];
    // TARGETS and TIMESTAMP describe the content without being content, so isContent stays false
    // and such a request is not counted as a read.
    if (target == targets_) {
        std::vector<Atom> list = targetsOf(offer.item);
        XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        return true;
    }
    if (target == timestamp_) {
        // Format-32 data is handed to Xlib as an array of long.
        const long time = static_cast<long>(offer.since);
        XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    std::string scratch;
    Atom type = 0;
    const std::string* data = dataFor(offer.item, target, scratch, &type);
    // A target the item cannot supply, such as STRING for non-Latin-1 text, makes the request
    // fail.
    if (!data) return false;
    *isContent = true;
    if (data->size() > maxChunk()) {
        // Within MULTIPLE, content too large for one request fails instead of starting a transfer.
        if (!allowIncremental) return false;
        // Too large for one request: announced with INCR, then sent a chunk at a time, each once
        // the requestor has deleted the one before.
        XSelectInput(display_, requestor, PropertyChangeMask);
        const long size = static_cast<long>(data->size());
        XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        // The transfer keeps its own copy of the data, with nothing sent yet.
        transfers_.push_back({requestor, property, type, *data, 0, false, Clock::now(), selection});
        return true;
    }
    XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
    return true;
}

void X11Clipboard::Owner::sendNextChunk(Transfer& transfer) {
    // The last chunk is the remainder. Once everything is sent, size is 0 and the empty property
    // written here marks the end.
    const std::size_t size = std::min(maxChunk(), transfer.data.size() - transfer.sent);
    XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.data.data() + transfer.sent), static_cast<int>(size));
    transfer.sent += size;
    if (size == 0) transfer.finished = true;  // the empty chunk ends the transfer
    transfer.lastActivity = Clock::now();
}

void X11Clipboard::Owner::countRead(Selection selection, Window requestor) {
    if (requestor == window_) return;  // our own reads are no paste
    const unsigned long client = X11Display::clientOf(display_, requestor);
    // Windows created by this same connection share its client part and are skipped too.
    if (client == X11Display::clientOf(display_, window_)) return;
    Offer& offer = offers_[static_cast<int>(selection)];
    offer.readers.insert(client);
    // After a reader has been expected, only that client's reads count; otherwise any client
    // counts unless it is in earlyReaders. Every client is recorded in readers regardless.
    const bool counts = expectedClient_ ? client == expectedClient_ : !offer.earlyReaders.contains(client);
    if (counts) reads[static_cast<int>(selection)].fetch_add(1);
}

void X11Clipboard::Owner::serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = 0;
    // The reply carries the request's own time.
    reply.time = request.time;
    const auto selection = selectionOf(request.selection);
    const Offer* offer = selection ? &offers_[static_cast<int>(*selection)] : nullptr;
    // Requests for a time before this process took the selection are for an earlier owner.
    const bool ours = offer && offer->owned && (request.time == CurrentTime || request.time >= offer->since);
    // Obsolete clients name no property: the target's name is used.
    const Atom property = request.property ? request.property : request.target;
    bool content = false;
    // A MULTIPLE request needs a property holding its pairs; without one it is refused.
    if (ours && request.target == multiple_ && request.property) {
        // Pairs of target and property, each converted on its own; a failed one becomes None.
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        // Up to 65536 values are read; the length is in 32-bit units for format 32.
        if (XGetWindowProperty(display_, request.requestor, request.property, 0, 1 << 16, False, atomPair_, &type,
                               &format, &count, &after, &raw) == Success && raw && format == 32) {
            auto* pairs = reinterpret_cast<long*>(raw);
            // A trailing value without a partner is ignored.
            for (unsigned long i = 0; i + 1 < count; i += 2) {
                const Atom target = static_cast<Atom>(pairs[i]);
                const Atom into = static_cast<Atom>(pairs[i + 1]);
                // A nested MULTIPLE or a pair without a property is marked failed without being
                // tried.
                if (target == multiple_ || !into ||
                    !convertInto(*selection, request.requestor, target, into, false, &content))
                    pairs[i] = 0;
            }
            // The pairs are written back with the failed targets set to None, so the requestor can
            // see which conversions succeeded.
            XChangeProperty(display_, request.requestor, request.property, atomPair_, 32, PropModeReplace, raw,
                            static_cast<int>(count));
            reply.property = request.property;
        }
        if (raw) XFree(raw);
    } else if (ours && request.target != multiple_) {
        if (convertInto(*selection, request.requestor, request.target, property, true, &content))
            reply.property = property;
    }
    // A reply is always sent, even for a refusal, so the requestor does not wait in vain.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
    // A read is counted only after the reply is sent, and only for content that was actually
    // served.
    if (content && reply.property) countRead(*selection, request.requestor);
}

}  // namespace zd
