#include "platform/linux/x11/x11_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/app_resources.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/log_sink.h"

// Last: Xlib defines macros (Status, None, Bool) that the project's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace zd {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a call waits for another program to answer one conversion, and for the owner thread.
constexpr auto kReadTimeout = 1000ms;
constexpr auto kCallTimeout = 8s;
// All of another program's content read at once (contents()) stops after this much.
constexpr auto kContentsBudget = 3s;
constexpr std::size_t kContentsByteLimit = 64u << 20;
// An incremental transfer that stalls this long is given up.
constexpr auto kTransferTimeout = 5s;

QClipboard* qtClipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return QGuiApplication::clipboard();
}

// Runs `f` on the thread of the Qt application (where its clipboard lives), waiting for it when
// called from another thread; in place without a Qt application.
template <class F>
auto onQtThread(F&& f) -> decltype(f()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) return f();
    decltype(f()) result{};
    QMetaObject::invokeMethod(app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}


// Targets that describe the selection rather than hold content.
bool isMetaTarget(const std::string& name) {
    static const std::set<std::string> meta = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                               "INSERT_SELECTION", "INSERT_PROPERTY", "LENGTH", "INCR"};
    return meta.contains(name) || name.starts_with("_");
}

// Targets another program offers the plain text under; read as "text/plain".
bool isTextTarget(const std::string& name) {
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
           name == "text/plain" || name == "text/plain;charset=utf-8" || name == "TARGETS";
}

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

// STRING is Latin-1: characters outside it cannot be offered there.
std::optional<std::string> utf8ToLatin1(const std::string& text) {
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

ClipboardItem qtContents(QClipboard::Mode mode) {
    return onQtThread([mode] {
    ClipboardItem item;
    QClipboard* board = qtClipboard();
    const QMimeData* data = board ? board->mimeData(mode) : nullptr;
    if (!data) return item;
    for (const QString& format : data->formats()) {
        QByteArray bytes = format == QLatin1String(ClipboardType::string) ? data->text().toUtf8() : data->data(format);
        item.types.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return item;
    });
}

std::optional<std::string> qtText(QClipboard::Mode mode) {
    return onQtThread([mode]() -> std::optional<std::string> {
        QClipboard* board = qtClipboard();
        const QMimeData* data = board ? board->mimeData(mode) : nullptr;
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    });
}

bool qtOwns(Selection selection) {
    if (!qtClipboard()) return false;
    return onQtThread([selection] {
        QClipboard* board = qtClipboard();
        return board && (selection == Selection::clipboard ? board->ownsClipboard() : board->ownsSelection());
    });
}

}  // namespace

// The connection, its window and everything that only its thread touches. The main thread hands
// it work with call(), which waits for the answer.
class X11Clipboard::Owner {
public:
    Owner(X11Clipboard::Readers readers, BackendLogPtr log) : readers_(readers), log_(std::move(log)) {}
    ~Owner() { stop(); }

    bool start();
    void stop();
    bool running() const { return running_ && !lost_; }

    // Runs `work` on the owner thread and returns its answer, or `fallback` when the thread is not
    // running or does not answer in time.
    template <typename T>
    T call(std::function<T()> work, T fallback);

    // Thread side.
    ClipboardWrite write(Selection selection, const ClipboardItem& item);
    void clear(Selection selection);
    std::optional<ClipboardItem> ownContent(Selection selection) const;
    bool foreignOwner(Selection selection);
    bool anyOwner(Selection selection);
    // Reads of another program's content; `unanswered` is set when its owner did not answer a
    // conversion in time (the content could not be read).
    std::optional<std::string> readString(Selection selection, bool* unanswered = nullptr);
    ClipboardItem readContents(Selection selection, bool* unanswered = nullptr);
    void expectFocusedReader();
    bool readerPresent();
    // Whether the clipboard's owner belongs to the client of the focused window; none where the
    // focused window cannot be told.
    std::optional<bool> ownerIsFocused();
    Window focusedWindow();

    std::atomic<long> changes{0};
    std::array<std::atomic<long>, 2> reads{};

private:
    struct Offer {
        ClipboardItem item;
        bool owned = false;
        Time since = CurrentTime;
        // Clients that read this content, and those that had before the paste was announced.
        std::set<unsigned long> readers, earlyReaders;
    };
    struct Transfer {
        Window requestor;
        Atom property, type;
        std::string data;
        std::size_t sent = 0;
        bool finished = false;  // the closing empty chunk went out
        Clock::time_point lastActivity;
        Selection selection;
    };

    void run();
    void handle(XEvent& event);
    // Waits (serving the other events meanwhile) for an event `match` accepts; false at the deadline.
    bool waitFor(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline, XEvent* out);
    Time serverTime();
    void serve(const XSelectionRequestEvent& request);
    bool convertInto(Selection selection, Window requestor, Atom target, Atom property, bool allowIncremental,
                     bool* isContent);
    void sendNextChunk(Transfer& transfer);
    void countRead(Selection selection, Window requestor);
    std::optional<std::pair<Atom, std::string>> convert(Selection selection, Atom target, Clock::time_point deadline,
                                                        bool* unanswered = nullptr);
    std::vector<Atom> targetsOf(const ClipboardItem& item);
    const std::string* dataFor(const ClipboardItem& item, Atom target, std::string& scratch, Atom* type);
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }
    std::string atomName(Atom a);
    Atom selectionAtom(Selection selection) const { return selection == Selection::clipboard ? clipboard_ : XA_PRIMARY; }
    std::optional<Selection> selectionOf(Atom a) const {
        if (a == clipboard_) return Selection::clipboard;
        if (a == XA_PRIMARY) return Selection::primary;
        return std::nullopt;
    }
    std::size_t maxChunk() const;

    Display* display_ = nullptr;
    Window window_ = 0;
    int fixesEventBase_ = -1;
    Atom clipboard_ = 0, targets_ = 0, multiple_ = 0, timestamp_ = 0, incr_ = 0, atomPair_ = 0, utf8_ = 0,
         text_ = 0, plainUtf8_ = 0, plain_ = 0, stamp_ = 0, transferProperty_ = 0;
    std::map<Atom, std::string> names_;
    std::array<Offer, 2> offers_;
    std::vector<Transfer> transfers_;
    const X11Clipboard::Readers readers_;
    const BackendLogPtr log_;
    unsigned long expectedClient_ = 0;
    Window expectedWindow_ = 0;
    std::unique_ptr<X11ErrorTrap> trap_;

    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false}, lost_{false}, stopping_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> work_;
};

bool X11Clipboard::Owner::start() {
    lost_ = false;
    display_ = X11Display::open([](Display*, void* self) { static_cast<Owner*>(self)->lost_ = true; }, this);
    if (!display_) return false;
    int fixesError = 0;
    if (!XFixesQueryExtension(display_, &fixesEventBase_, &fixesError)) fixesEventBase_ = -1;
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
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
    if (fixesEventBase_ >= 0) {
        const unsigned long mask = XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask;
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboard_, mask);
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), XA_PRIMARY, mask);
    }
    XSync(display_, False);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        X11Display::close(display_);
        display_ = nullptr;
        return false;
    }
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void X11Clipboard::Owner::stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    running_ = false;
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (display_) {
        if (lost_) X11Display::abandon(display_);
        else X11Display::close(display_);  // gives up the selections this connection holds
    }
    display_ = nullptr;
    // Work still queued (the thread ended before it) is dropped; its callers have given up.
    std::lock_guard lock(mutex_);
    work_.clear();
}

template <typename T>
T X11Clipboard::Owner::call(std::function<T()> work, T fallback) {
    if (!running()) return fallback;
    struct Result {
        std::optional<T> value;
        bool ready = false;
    };
    auto result = std::make_shared<Result>();
    {
        std::lock_guard lock(mutex_);
        work_.push_back([this, result, work = std::move(work)] {
            T value = work();
            std::lock_guard inner(mutex_);
            result->value = std::move(value);
            result->ready = true;
            done_.notify_all();
        });
    }
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, kCallTimeout, [&] { return result->ready || !running_; }) || !result->ready)
        return fallback;
    return std::move(*result->value);
}

void X11Clipboard::Owner::run() {
    // Requestors may go away while they are being answered: their errors end nothing.
    trap_ = std::make_unique<X11ErrorTrap>(display_);
    const int fd = ConnectionNumber(display_);
    while (!stopping_ && !lost_) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(work_);
        }
        for (auto& job : work) job();
        while (!lost_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        if (lost_) break;
        // Stalled incremental transfers are given up.
        const auto now = Clock::now();
        std::erase_if(transfers_, [&](const Transfer& t) { return now - t.lastActivity > kTransferTimeout; });
        bool queued;
        {
            std::lock_guard lock(mutex_);
            queued = !work_.empty();
        }
        if (queued) continue;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int timeout = transfers_.empty() ? -1 : 500;
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            while (::read(wake_[0], buffer, sizeof buffer) > 0) {
            }
        }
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

bool X11Clipboard::Owner::waitFor(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline,
                                   XEvent* out) {
    const int fd = ConnectionNumber(display_);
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
    return CurrentTime;
}

ClipboardWrite X11Clipboard::Owner::write(Selection selection, const ClipboardItem& item) {
    Offer& offer = offers_[static_cast<int>(selection)];
    const Atom name = selectionAtom(selection);
    ClipboardWrite result{false, 0};
    while (result.attempts < writeAttempts && !lost_) {
        ++result.attempts;
        const Time time = serverTime();
        // The content is in place before the selection is taken: a clipboard manager asks for it
        // the moment it sees the new owner.
        offer.item = item;
        offer.owned = true;
        offer.since = time;
        offer.readers.clear();
        offer.earlyReaders.clear();
        XSetSelectionOwner(display_, name, window_, time);
        if (XGetSelectionOwner(display_, name) == window_) {
            result.held = true;
            changes.fetch_add(1);
            return result;
        }
        offer.owned = false;
        // Another program took it in the same instant: let its request settle, then ask again.
        waitFor([](const XEvent&) { return false; }, Clock::now() + std::chrono::milliseconds(20 * result.attempts),
                nullptr);
    }
    offer.item = {};
    return result;
}

void X11Clipboard::Owner::clear(Selection selection) {
    Offer& offer = offers_[static_cast<int>(selection)];
    const Atom name = selectionAtom(selection);
    // Any client may leave a selection without owner, with a time no older than its last change.
    if (XGetSelectionOwner(display_, name) != 0) {
        XSetSelectionOwner(display_, name, 0, serverTime());
        if (selection == Selection::clipboard) changes.fetch_add(1);
    }
    offer = {};
}

std::optional<ClipboardItem> X11Clipboard::Owner::ownContent(Selection selection) const {
    const Offer& offer = offers_[static_cast<int>(selection)];
    if (!offer.owned) return std::nullopt;
    return offer.item;
}

bool X11Clipboard::Owner::foreignOwner(Selection selection) {
    const Window owner = XGetSelectionOwner(display_, selectionAtom(selection));
    return owner != 0 && owner != window_;
}

bool X11Clipboard::Owner::anyOwner(Selection selection) {
    return XGetSelectionOwner(display_, selectionAtom(selection)) != 0;
}

void X11Clipboard::Owner::handle(XEvent& event) {
    if (fixesEventBase_ >= 0 && event.type == fixesEventBase_ + XFixesSelectionNotify) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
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
                    if (wasOwned && fixesEventBase_ < 0 && *selection == Selection::clipboard) changes.fetch_add(1);
                }
            }
            break;
        }
        case PropertyNotify: {
            if (event.xproperty.state != PropertyDelete) break;
            for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
                if (it->requestor != event.xproperty.window || it->property != event.xproperty.atom) continue;
                if (it->finished) {
                    const Window requestor = it->requestor;
                    transfers_.erase(it);
                    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                                  [&](const Transfer& t) { return t.requestor == requestor; });
                    if (!more) XSelectInput(display_, requestor, NoEventMask);
                } else {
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
    std::vector<Atom> list = {targets_, timestamp_, multiple_};
    for (const auto& [type, data] : item.types) {
        if (type == ClipboardType::string) {
            for (Atom a : {utf8_, plainUtf8_, plain_, text_}) list.push_back(a);
            // STRING is Latin-1: offered only for text that has no other characters.
            if (utf8ToLatin1(data)) list.push_back(XA_STRING);
        } else if (type == ClipboardType::rtf) {
            list.push_back(atom("text/rtf"));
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
    if (name == "application/rtf" && !item.data(name)) return item.data(ClipboardType::rtf);
    if (name == ClipboardType::string) return nullptr;  // served above under its X names
    return item.data(name);
}

std::size_t X11Clipboard::Owner::maxChunk() const {
    long units = XExtendedMaxRequestSize(display_);
    if (units <= 0) units = XMaxRequestSize(display_);
    const std::size_t bytes = static_cast<std::size_t>(units) * 4;
    return std::min<std::size_t>(bytes > 1024 ? bytes - 1024 : 1024, 256u * 1024);
}

bool X11Clipboard::Owner::convertInto(Selection selection, Window requestor, Atom target, Atom property,
                                       bool allowIncremental, bool* isContent) {
    const Offer& offer = offers_[static_cast<int>(selection)];
    if (target == targets_) {
        std::vector<Atom> list = targetsOf(offer.item);
        XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        return true;
    }
    if (target == timestamp_) {
        const long time = static_cast<long>(offer.since);
        XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    std::string scratch;
    Atom type = 0;
    const std::string* data = dataFor(offer.item, target, scratch, &type);
    if (!data) return false;
    *isContent = true;
    if (data->size() > maxChunk()) {
        if (!allowIncremental) return false;
        // Too large for one request: announced with INCR, then sent a chunk at a time, each once
        // the requestor has deleted the one before.
        XSelectInput(display_, requestor, PropertyChangeMask);
        const long size = static_cast<long>(data->size());
        XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back({requestor, property, type, *data, 0, false, Clock::now(), selection});
        return true;
    }
    XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
    return true;
}

void X11Clipboard::Owner::sendNextChunk(Transfer& transfer) {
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
    if (client == X11Display::clientOf(display_, window_)) return;
    Offer& offer = offers_[static_cast<int>(selection)];
    offer.readers.insert(client);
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
    reply.time = request.time;
    const auto selection = selectionOf(request.selection);
    const Offer* offer = selection ? &offers_[static_cast<int>(*selection)] : nullptr;
    // Requests for a time before this process took the selection are for an earlier owner.
    const bool ours = offer && offer->owned && (request.time == CurrentTime || request.time >= offer->since);
    // Obsolete clients name no property: the target's name is used.
    const Atom property = request.property ? request.property : request.target;
    bool content = false;
    if (ours && request.target == multiple_ && request.property) {
        // Pairs of target and property, each converted on its own; a failed one becomes None.
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(display_, request.requestor, request.property, 0, 1 << 16, False, atomPair_, &type,
                               &format, &count, &after, &raw) == Success && raw && format == 32) {
            auto* pairs = reinterpret_cast<long*>(raw);
            for (unsigned long i = 0; i + 1 < count; i += 2) {
                const Atom target = static_cast<Atom>(pairs[i]);
                const Atom into = static_cast<Atom>(pairs[i + 1]);
                if (target == multiple_ || !into ||
                    !convertInto(*selection, request.requestor, target, into, false, &content))
                    pairs[i] = 0;
            }
            XChangeProperty(display_, request.requestor, request.property, atomPair_, 32, PropModeReplace, raw,
                            static_cast<int>(count));
            reply.property = request.property;
        }
        if (raw) XFree(raw);
    } else if (ours && request.target != multiple_) {
        if (convertInto(*selection, request.requestor, request.target, property, true, &content))
            reply.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
    if (content && reply.property) countRead(*selection, request.requestor);
}

std::optional<std::pair<Atom, std::string>> X11Clipboard::Owner::convert(Selection selection, Atom target,
                                                                          Clock::time_point deadline, bool* unanswered) {
    const Atom name = selectionAtom(selection);
    const Atom property = transferProperty_;
    const Window window = window_;
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, name, target, property, window_, CurrentTime);
    XEvent event;
    const auto asked = Clock::now();
    if (!waitFor([&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == name &&
                   e.xselection.target == target;
        }, deadline, &event)) {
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
    if (event.xselection.property == 0) return std::nullopt;

    auto take = [&](std::string& into, Atom* type) -> bool {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* raw = nullptr;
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
        if (!waitFor([&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            }, Clock::now() + kReadTimeout, nullptr))
            return std::nullopt;
        std::string chunk;
        if (!take(chunk, &type)) return std::nullopt;
        if (chunk.empty()) return std::make_pair(type, std::move(data));
        data += chunk;
        if (data.size() > kContentsByteLimit) return std::nullopt;
    }
}

std::optional<std::string> X11Clipboard::Owner::readString(Selection selection, bool* unanswered) {
    if (auto own = ownContent(selection)) {
        if (auto* text = own->data(ClipboardType::string)) return *text;
        return std::nullopt;
    }
    if (!anyOwner(selection)) return std::nullopt;
    const auto deadline = Clock::now() + kReadTimeout;
    bool late = false;
    for (Atom target : {utf8_, plainUtf8_, static_cast<Atom>(XA_STRING)}) {
        // An owner that did not answer one target is not asked for the next.
        if (late) break;
        auto converted = convert(selection, target, deadline, &late);
        if (late && unanswered) *unanswered = true;
        if (!converted) continue;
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
    auto listed = convert(selection, targets_, std::min(deadline, Clock::now() + kReadTimeout), &late);
    if (late) {
        // An owner that does not list its types is not asked for each of them in turn.
        if (unanswered) *unanswered = true;
        return item;
    }
    std::vector<Atom> targets;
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
    for (Atom target : targets) {
        const std::string name = atomName(target);
        if (name.empty() || isMetaTarget(name) || isTextTarget(name) || item.data(name)) continue;
        if (late || Clock::now() >= deadline || total > kContentsByteLimit) break;
        auto converted = convert(selection, target, std::min(deadline, Clock::now() + kReadTimeout), &late);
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
    if (!owner || owner == window_) return false;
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
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &raw) == Success && raw) {
            if (count == 1 && format == 32) focus = static_cast<Window>(*reinterpret_cast<long*>(raw));
            XFree(raw);
        }
        if (focus == 0) {
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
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
        if (readers_ == X11Clipboard::Readers::toldApart) offers_[i].earlyReaders = offers_[i].readers;
        else offers_[i].earlyReaders.clear();
        reads[i] = 0;
    }
}

bool X11Clipboard::Owner::readerPresent() {
    if (!expectedWindow_) return true;
    X11ErrorTrap trap(display_);
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display_, expectedWindow_, &attributes) != 0;
    trap.sync();
    return exists && !trap.failed();
}

X11Clipboard::X11Clipboard(Readers readers, BackendLogPtr log) : readers_(readers), log_(std::move(log)) {}
X11Clipboard::~X11Clipboard() = default;

std::shared_ptr<X11Clipboard::Owner> X11Clipboard::owner() {
    std::lock_guard lock(ownerMutex_);
    if (owner_ && owner_->running()) return owner_;
    // First use, or the display went away: connect (again).
    owner_.reset();
    auto owner = std::make_shared<Owner>(readers_, log_);
    if (!owner->start()) return nullptr;
    owner_ = std::move(owner);
    return owner_;
}

bool X11Clipboard::connected() { return owner() != nullptr; }

std::optional<std::string> X11Clipboard::string() {
    if (qtOwns(Selection::clipboard)) return qtText(QClipboard::Clipboard);
    auto o = owner();
    if (!o) return std::nullopt;
    return o->call<std::optional<std::string>>([o = o.get()] { return o->readString(Selection::clipboard); }, std::nullopt);
}

long X11Clipboard::generation() {
    auto o = owner();
    return o ? o->changes.load() : 0;
}

void X11Clipboard::clear() {
    if (auto o = owner()) o->call<bool>([o = o.get()] { o->clear(Selection::clipboard); return true; }, false);
}

ClipboardWrite X11Clipboard::writeItem(const ClipboardItem& item) {
    auto o = owner();
    if (!o) return {false, 0};
    return o->call<ClipboardWrite>([o = o.get(), item] { return o->write(Selection::clipboard, item); }, ClipboardWrite{false, 0});
}

ClipboardItem X11Clipboard::contents() { return readableContents().value_or(ClipboardItem{}); }

std::optional<ClipboardItem> X11Clipboard::readableContents() {
    if (qtOwns(Selection::clipboard)) return qtContents(QClipboard::Clipboard);
    auto o = owner();
    if (!o) return ClipboardItem{};
    using Read = std::optional<ClipboardItem>;
    return o->call<Read>([o = o.get()]() -> Read {
        bool unanswered = false;
        ClipboardItem item = o->readContents(Selection::clipboard, &unanswered);
        if (unanswered) return std::nullopt;
        return item;
    }, std::nullopt);
}

bool X11Clipboard::heldByAnotherProgram() {
    auto o = owner();
    if (!o) return false;
    return o->call<bool>([o = o.get()] { return o->foreignOwner(Selection::clipboard); }, false);
}

std::optional<bool> X11Clipboard::heldByFocusedProgram() {
    auto o = owner();
    if (!o) return std::nullopt;
    return o->call<std::optional<bool>>([o = o.get()] { return o->ownerIsFocused(); }, std::nullopt);
}

void X11Clipboard::expectReadsByFocusedProgram() {
    if (auto o = owner()) o->call<bool>([o = o.get()] { o->expectFocusedReader(); return true; }, false);
}

long X11Clipboard::readCount(Selection selection) {
    auto o = owner();
    return o ? o->reads[static_cast<int>(selection)].load() : -1;
}

bool X11Clipboard::expectedReaderPresent() {
    auto o = owner();
    if (!o) return true;
    return o->call<bool>([o = o.get()] { return o->readerPresent(); }, true);
}

std::optional<std::string> X11Clipboard::selectionString() {
    if (qtOwns(Selection::primary)) return qtText(QClipboard::Selection);
    auto o = owner();
    if (!o) return std::nullopt;
    return o->call<std::optional<std::string>>([o = o.get()] { return o->readString(Selection::primary); }, std::nullopt);
}

ClipboardWrite X11Clipboard::setSelectionString(const std::optional<std::string>& text) {
    auto o = owner();
    if (!o) return {false, 0};
    if (!text) {
        o->call<bool>([o = o.get()] { o->clear(Selection::primary); return true; }, false);
        return {};
    }
    ClipboardItem item;
    item.setData(ClipboardType::string, *text);
    return o->call<ClipboardWrite>([o = o.get(), item] { return o->write(Selection::primary, item); }, ClipboardWrite{false, 0});
}

}  // namespace zd
