#pragma once

// The X11 clipboard's own connection and the thread that serves it: the private part of
// X11Clipboard, shared by its files (x11_clipboard_owner.cpp owns and serves the selections,
// x11_clipboard_reader.cpp reads another program's).

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/x11/x11_clipboard.h"
#include "platform/linux/x11/x11_display.h"
#include "platform/unique_fd.h"

// Last: Xlib defines macros (Status, None, Bool) that the project's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace zd {

// The connection, its window and everything that only its thread touches. The main thread hands
// it work with call(), which waits for the answer.
class X11Clipboard::Owner {
public:
    using Clock = std::chrono::steady_clock;
    // How long a call waits for another program to answer one conversion, and for the owner thread.
    static constexpr std::chrono::milliseconds kReadTimeout{1000};
    static constexpr std::chrono::seconds kCallTimeout{8};
    // All of another program's content read at once (contents()) stops after this much.
    static constexpr std::chrono::seconds kContentsBudget{3};
    static constexpr std::size_t kContentsByteLimit = 64u << 20;
    // An incremental transfer that stalls this long is given up.
    static constexpr std::chrono::seconds kTransferTimeout{5};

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
    std::optional<PipeEnds> wake_;
    std::atomic<bool> running_{false}, lost_{false}, stopping_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> work_;
};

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
    [[maybe_unused]] auto n = ::write(wake_->write.get(), &byte, 1);
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, kCallTimeout, [&] { return result->ready || !running_; }) || !result->ready)
        return fallback;
    return std::move(*result->value);
}

}  // namespace zd
