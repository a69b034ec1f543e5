/*
 * Implements the Clipboard interface over wlroots data-control, sharing one State with listener
 * callbacks that run on the connection's thread under the connection's mutex. The listeners
 * collect each announced offer's types, adopt the offer named by each selection event, and serve
 * or free this process's own sources. Another program's content is read by asking the compositor
 * to have its owner write into a pipe, then reading the pipe here until end of file or a deadline,
 * without holding the mutex. A write creates a source that offers every name of each stored type,
 * installs it and syncs, so the compositor's answer (a selection event, or a cancel if another
 * client took over) has been handled before the result is judged.
 */
#include "platform/linux/wayland/wlr_data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/app_resources.h"
#include "platform/log_sink.h"
#include "platform/unique_fd.h"
#include "runtime/call_budget.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace zd {
namespace {

using Clock = std::chrono::steady_clock;

// Limit for one type; readableContents takes the earlier of this and its overall budget for each
// type.
constexpr auto kReadLimit = std::chrono::milliseconds(1000);
// All the types of one content together.
constexpr auto kContentsBudget = std::chrono::seconds(3);
// Text is stored under ClipboardType::string, and this is the only name that always maps back to
// it.
constexpr const char* kUTF8Text = "text/plain;charset=utf-8";
// The names X11 programs (through Xwayland) and older toolkits give plain text, best first.
constexpr const char* kTextNames[] = {kUTF8Text, "UTF8_STRING", "text/plain", "STRING", "TEXT"};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}


// Reads everything from `fd` until the writer closes it or the deadline passes (then none, and
// `late` set).
std::optional<std::string> readAll(int fd, Clock::time_point deadline, bool* late) {
    std::string out;
    char buffer[65536];
    for (;;) {
        // Rounded up so that a remainder under a millisecond still polls for one millisecond: 0.3
        // ms left gives left = 1, not 0 and a false timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            *late = true;
            return std::nullopt;
        }
        pollfd pfd = {fd, POLLIN, 0};
        // A timeout marks the read late. Other poll errors end it with nothing and without `late`,
        // so the caller does not report an unanswered owner.
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            *late = true;
            return std::nullopt;
        }
        if (ready < 0) return std::nullopt;
        // Reached on POLLIN and also on hang-up, where read returns 0 and the bytes so far are
        // returned.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        // End of file: the owner closed its end. Content that is empty or partly written is
        // returned as it stands.
        if (n == 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Writes the bytes to a reader that may be slow, off the connection's thread.
void writeAndClose(int fd, std::string bytes) {
    // The detached thread owns `fd` and a copy of the bytes, so the send listener returns at once.
    // Clearing O_NONBLOCK lets write block for a slow reader instead of failing with EAGAIN. The
    // descriptor is closed after any outcome, so the reader always sees end of file.
    std::thread([fd, bytes = std::move(bytes)] {
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }).detach();
}

}  // namespace

// One content set by this process. It is the listener data of its protocol source, and `state`
// lets the cancel listener update ownSelection, ownPrimary and sources.
struct WlrDataControlClipboard::Source {
    zwlr_data_control_source_v1* source = nullptr;
    ClipboardItem item;
    bool primary = false;
    State* state = nullptr;
};

// Passed by raw pointer as listener data to the device and its offers. It is reached only under
// the connection's mutex, except for the atomic counters.
struct WlrDataControlClipboard::State {
    zwlr_data_control_device_v1* device = nullptr;
    // Offers introduced by data_offer, with the MIME types received so far, until a selection
    // event adopts them or the destructor destroys them.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> announced;
    zwlr_data_control_offer_v1* selection = nullptr;
    std::vector<std::string> selectionTypes;
    zwlr_data_control_offer_v1* primary = nullptr;
    std::vector<std::string> primaryTypes;
    // What this process put there, while it is still there.
    Source* ownSelection = nullptr;
    Source* ownPrimary = nullptr;
    // Every source of ours the compositor has not cancelled yet (a replaced one is cancelled a
    // moment later), so that the destructor can let go of them.
    std::set<Source*> sources;
    // Bumped only by clipboard selection events, the ones caused by this process's own writes
    // included. Primary-selection changes do not count.
    std::atomic<long> changes{0};
    // Reads of this process's content, per selection.
    std::atomic<long> reads[2] = {0, 0};

    // Destroys the offer this selection held before and takes over the new one's types. A null
    // offer (the selection emptied) leaves the types empty.
    void replace(bool isPrimary, zwlr_data_control_offer_v1* offer) {
        auto& current = isPrimary ? primary : selection;
        auto& types = isPrimary ? primaryTypes : selectionTypes;
        if (current) zwlr_data_control_offer_v1_destroy(current);
        current = offer;
        types.clear();
        if (offer) {
            auto found = announced.find(offer);
            if (found != announced.end()) {
                types = std::move(found->second);
                announced.erase(found);
            }
        }
        if (!isPrimary) ++changes;
    }
};

namespace {

using State = WlrDataControlClipboard::State;
using Source = WlrDataControlClipboard::Source;

const zwlr_data_control_offer_v1_listener kOfferListener = {
    [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        // Types are appended in the order the owner offers them, and readableContents reads them
        // in that order.
        static_cast<State*>(data)->announced[offer].push_back(type);
    },
};

const zwlr_data_control_device_v1_listener kDeviceListener = {
    // data_offer
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        // operator[] creates the entry, so an offer that never names a type is still tracked and
        // later destroyed.
        static_cast<State*>(data)->announced[offer];
        zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, data);
    },
    // selection
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<State*>(data)->replace(false, offer);
    },
    // finished: the seat went away
    [](void* data, zwlr_data_control_device_v1* device) {
        auto* state = static_cast<State*>(data);
        // With the device gone, setSource returns {false, 0} and no further selection events
        // arrive.
        zwlr_data_control_device_v1_destroy(device);
        state->device = nullptr;
    },
    // primary_selection
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<State*>(data)->replace(true, offer);
    },
};

const zwlr_data_control_source_v1_listener kSourceListener = {
    // send
    [](void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
        auto* source = static_cast<Source*>(data);
        const std::string asked = type;
        // Matches the asked name against every name each stored type is offered under. A stored
        // string asked for as "UTF8_STRING" is answered and counted in reads[0], or in reads[1]
        // for the primary selection.
        for (const auto& [stored, bytes] : source->item.types) {
            if (!contains(WlrDataControlClipboard::offeredTypes(stored), asked)) continue;
            ++source->state->reads[source->primary ? 1 : 0];
            writeAndClose(fd, bytes);
            return;
        }
        // No stored type matches: closing gives the reader an empty result at once rather than a
        // timeout.
        close(fd);
    },
    // cancelled: another program set the content, or this process replaced it
    [](void* data, zwlr_data_control_source_v1* handle) {
        auto* source = static_cast<Source*>(data);
        auto& own = source->primary ? source->state->ownPrimary : source->state->ownSelection;
        // Only cleared if this source is still the current one, since a newer own source may
        // already have replaced it.
        if (own == source) own = nullptr;
        source->state->sources.erase(source);
        zwlr_data_control_source_v1_destroy(handle);
        delete source;
    },
};

}  // namespace

std::vector<std::string> WlrDataControlClipboard::offeredTypes(const std::string& type) {
    // Text is offered under all five names so that X11 and older clients find a name they know.
    if (type == ClipboardType::string) return {kUTF8Text, "text/plain", "UTF8_STRING", "STRING", "TEXT"};
    return {type};
}

std::optional<std::string> WlrDataControlClipboard::storedType(const std::string& offered,
                                                                const std::vector<std::string>& all) {
    // Example: offered {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TARGETS"} keeps
    // only the first as string. The next two are duplicates because UTF-8 text is present, and
    // TARGETS has no slash. "image/png" maps to itself.
    if (offered == kUTF8Text) return std::string(ClipboardType::string);
    const bool hasUTF8 = contains(all, kUTF8Text);
    if (offered == "text/plain") return hasUTF8 ? std::nullopt : std::optional<std::string>(ClipboardType::string);
    if (offered == "UTF8_STRING")
        return hasUTF8 || contains(all, "text/plain") ? std::nullopt : std::optional<std::string>(ClipboardType::string);
    // X11 selection targets (TARGETS, TIMESTAMP, STRING, SAVE_TARGETS...) name no content of their own.
    if (offered.find('/') == std::string::npos) return std::nullopt;
    return offered;
}

std::shared_ptr<WlrDataControlClipboard> WlrDataControlClipboard::make(std::shared_ptr<WaylandConnection> connection,
                                                                       BackendLogPtr log) {
    if (!connection || !connection->dataControlManager()) return nullptr;
    std::shared_ptr<WlrDataControlClipboard> board(new WlrDataControlClipboard(std::move(connection), std::move(log)));
    if (!board->state_->device) return nullptr;
    // The compositor announces the current content at once.
    board->connection_->sync();
    return board;
}

WlrDataControlClipboard::WlrDataControlClipboard(std::shared_ptr<WaylandConnection> connection, BackendLogPtr log)
    : connection_(std::move(connection)), log_(std::move(log)), state_(std::make_shared<State>()) {
    // Held because the connection's thread may dispatch device events as soon as the listener is
    // added.
    std::lock_guard lock(connection_->mutex());
    state_->device = zwlr_data_control_manager_v1_get_data_device(connection_->dataControlManager(), connection_->seat());
    if (state_->device) zwlr_data_control_device_v1_add_listener(state_->device, &kDeviceListener, state_.get());
}

WlrDataControlClipboard::~WlrDataControlClipboard() {
    std::lock_guard lock(connection_->mutex());
    // The compositor sends nothing more to objects destroyed here: what this process still offers
    // (with its copy of the text) and the offers it was told about go with the clipboard.
    for (Source* source : state_->sources) {
        zwlr_data_control_source_v1_destroy(source->source);
        delete source;
    }
    state_->sources.clear();
    state_->ownSelection = nullptr;
    state_->ownPrimary = nullptr;
    for (auto& [offer, types] : state_->announced) {
        // The current offers are skipped here and destroyed once below. Selection and primary may
        // be the same offer, hence the check before destroying the primary.
        if (offer != state_->selection && offer != state_->primary) zwlr_data_control_offer_v1_destroy(offer);
    }
    state_->announced.clear();
    if (state_->selection) zwlr_data_control_offer_v1_destroy(state_->selection);
    if (state_->primary && state_->primary != state_->selection) zwlr_data_control_offer_v1_destroy(state_->primary);
    state_->selection = nullptr;
    state_->primary = nullptr;
    if (state_->device) zwlr_data_control_device_v1_destroy(state_->device);
    state_->device = nullptr;
    // Sends the destroy requests now rather than leaving them queued.
    connection_->flush();
}

std::optional<std::string> WlrDataControlClipboard::receive(bool primary, const std::string& type,
                                                            Clock::time_point deadline, bool* unanswered) {
    // The caller's budget is spent: not asked, and not read either.
    if (Clock::now() >= deadline) {
        *unanswered = true;
        return std::nullopt;
    }
    int fds[2];
    // Close-on-exec keeps the pipe from leaking into spawned programs.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    {
        // The lock covers only the request. The read below runs unlocked because listeners need
        // the mutex meanwhile.
        std::lock_guard lock(connection_->mutex());
        zwlr_data_control_offer_v1* offer = primary ? state_->primary : state_->selection;
        // No current offer: none, and `unanswered` is left unset.
        if (!offer) return std::nullopt;
        zwlr_data_control_offer_v1_receive(offer, type.c_str(), writeEnd.get());
    }
    connection_->flush();
    // Our copy of the write end must be closed, or end of file would never come and every read
    // would run to its deadline.
    writeEnd.reset();
    const auto asked = Clock::now();
    bool late = false;
    auto bytes = readAll(readEnd.get(), deadline, &late);
    if (late) {
        *unanswered = true;
        log_->write(LogType::error, "Clipboard: the owner of " + std::string(primary ? "the primary selection" : "the clipboard") +
                     " did not answer for " + type + " within " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()) +
                     " ms; its content is not read");
    }
    return bytes;
}

std::optional<std::string> WlrDataControlClipboard::textOf(bool primary) {
    std::string type;
    {
        std::lock_guard lock(connection_->mutex());
        // Content set here is answered from its own copy, with no pipe or round trip.
        if (Source* own = primary ? state_->ownPrimary : state_->ownSelection) {
            const std::string* text = own->item.data(ClipboardType::string);
            return text ? std::optional<std::string>(*text) : std::nullopt;
        }
        const auto& types = primary ? state_->primaryTypes : state_->selectionTypes;
        // Chooses by kTextNames preference, not by the owner's order.
        for (const char* name : kTextNames) {
            if (contains(types, name)) {
                type = name;
                break;
            }
        }
    }
    if (type.empty()) return std::nullopt;
    bool unanswered = false;
    // `unanswered` is not passed on; a late owner reads as no text.
    return receive(primary, type, CallBudget::deadlineWithin(kReadLimit), &unanswered);
}

std::optional<std::string> WlrDataControlClipboard::string() { return textOf(false); }

long WlrDataControlClipboard::generation() { return state_->changes.load(); }

long WlrDataControlClipboard::readCount(Selection selection) {
    return state_->reads[selection == Selection::primary ? 1 : 0].load();
}

// Without an item the handle stays null, which empties that selection and clears the own pointer.
ClipboardWrite WlrDataControlClipboard::setSource(bool primary, std::optional<ClipboardItem> item) {
    Source* source = nullptr;
    {
        std::lock_guard lock(connection_->mutex());
        if (!state_->device) return {false, 0};
        zwlr_data_control_source_v1* handle = nullptr;
        if (item) {
            handle = zwlr_data_control_manager_v1_create_data_source(connection_->dataControlManager());
            source = new Source{handle, std::move(*item), primary, state_.get()};
            // Registered before any event can reach it. A replaced earlier source stays in
            // `sources` until its cancel arrives.
            state_->sources.insert(source);
            zwlr_data_control_source_v1_add_listener(handle, &kSourceListener, source);
            for (const auto& [type, bytes] : source->item.types) {
                for (const auto& name : offeredTypes(type)) zwlr_data_control_source_v1_offer(handle, name.c_str());
            }
        }
        if (primary) {
            zwlr_data_control_device_v1_set_primary_selection(state_->device, handle);
            state_->ownPrimary = source;
        } else {
            zwlr_data_control_device_v1_set_selection(state_->device, handle);
            state_->ownSelection = source;
        }
    }
    // Once the compositor has answered, the new content is announced and counted.
    connection_->sync();
    if (!source) return {};
    // Still ours unless another client took the selection meanwhile (the source was cancelled).
    std::lock_guard lock(connection_->mutex());
    // The cancel listener nulls the own pointer if another client took the selection during the
    // sync.
    return {(primary ? state_->ownPrimary : state_->ownSelection) == source, 1};
}

void WlrDataControlClipboard::clear() { (void)setSource(false, std::nullopt); }

ClipboardWrite WlrDataControlClipboard::writeItem(const ClipboardItem& item) { return setSource(false, item); }

ClipboardItem WlrDataControlClipboard::contents() { return readableContents().value_or(ClipboardItem{}); }

std::optional<ClipboardItem> WlrDataControlClipboard::readableContents() {
    std::vector<std::string> types;
    {
        std::lock_guard lock(connection_->mutex());
        // This process's own content is returned as a copy. Otherwise the types are copied so the
        // reads below run unlocked.
        if (state_->ownSelection) return state_->ownSelection->item;
        types = state_->selectionTypes;
    }
    ClipboardItem item;
    const auto budget = CallBudget::deadlineWithin(kContentsBudget);
    for (const auto& offered : types) {
        auto stored = storedType(offered, types);
        // Skips names without a stored type and stored types already filled by an earlier name.
        if (!stored || item.data(*stored)) continue;
        // An owner that did not answer for one type is not asked for the next: the content is
        // unread, not partly read.
        bool unanswered = false;
        // Example: after 2.5 s of the 3 s budget, the next type gets at most 0.5 s, not the full
        // second.
        auto bytes = receive(false, offered, std::min(budget, Clock::now() + kReadLimit), &unanswered);
        if (unanswered) return std::nullopt;
        if (bytes) item.setData(*stored, std::move(*bytes));
    }
    return item;
}

bool WlrDataControlClipboard::heldByAnotherProgram() {
    std::lock_guard lock(connection_->mutex());
    // An offer that names no type does not count as held.
    return !state_->ownSelection && state_->selection && !state_->selectionTypes.empty();
}

std::optional<std::string> WlrDataControlClipboard::selectionString() {
    // Primary-selection events and requests exist only from data-control version 2. Empty primary
    // text is reported as none.
    if (connection_->dataControlVersion() < 2) return std::nullopt;
    auto text = textOf(true);
    if (text && text->empty()) return std::nullopt;
    return text;
}

ClipboardWrite WlrDataControlClipboard::setSelectionString(const std::optional<std::string>& text) {
    // The same version gate applies here. Passing none clears the primary selection.
    if (connection_->dataControlVersion() < 2) return {false, 0};
    std::optional<ClipboardItem> item;
    if (text) {
        item.emplace();
        item->setData(ClipboardType::string, *text);
    }
    return setSource(true, std::move(item));
}

}  // namespace zd
