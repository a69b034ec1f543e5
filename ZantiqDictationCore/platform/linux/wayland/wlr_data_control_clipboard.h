#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend_log.h"
#include "platform/linux/wayland/wayland_connection.h"
#include "platform/clipboard.h"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace zd {

// The Wayland clipboard and primary selection through wlroots' data-control protocol, which
// reads and sets them without a focused window (a toolkit's clipboard is ignored by the
// compositor then). The compositor hands what is set here to its Xwayland programs as well.
//
// Content from another program is read through a pipe, each type for up to a second (three for
// all the types of one content), or until the caller's CallBudget runs out if earlier; an owner
// that does not answer in time is logged, and readableContents() then says that the content could
// not be read. Content this process set is answered from its own copy; its requests are served on
// the connection's thread, and counted per selection.
//
// Any thread: the state shared with the connection's thread is kept under the connection's mutex,
// the counts are atomic. A read of another program's content waits for it (so belongs on a
// worker); every other call answers from this process's own state, except that a write waits for
// the compositor's round trip (up to a second).
class WlrDataControlClipboard final : public Clipboard {
public:
    // None when the compositor offers no data-control.
    static std::shared_ptr<WlrDataControlClipboard> make(std::shared_ptr<WaylandConnection> connection, BackendLogPtr log);
    ~WlrDataControlClipboard() override;

    std::optional<std::string> string() override;
    long generation() override;
    void clear() override;
    ClipboardWrite writeItem(const ClipboardItem& item) override;
    ClipboardItem contents() override;
    std::optional<ClipboardItem> readableContents() override;
    bool usableFromAnyThread() const override { return true; }
    bool heldByAnotherProgram() override;
    long readCount(Selection selection = Selection::clipboard) override;
    std::optional<std::string> selectionString() override;
    ClipboardWrite setSelectionString(const std::optional<std::string>& text) override;

    // The types a program offering content of `type` names it with on the clipboard.
    static std::vector<std::string> offeredTypes(const std::string& type);
    // The stored type of a type read from the clipboard, or none for one that is only another
    // name of a type kept (UTF8_STRING for text/plain) or a selection protocol's own target.
    static std::optional<std::string> storedType(const std::string& offered, const std::vector<std::string>& all);

    struct Offer;
    struct Source;
    struct State;

private:
    WlrDataControlClipboard(std::shared_ptr<WaylandConnection> connection, BackendLogPtr log);

    // One type of the content another program offers, read until `deadline`; `unanswered` set
    // when its owner did not answer by then.
    std::optional<std::string> receive(bool primary, const std::string& type,
                                       std::chrono::steady_clock::time_point deadline, bool* unanswered);
    std::optional<std::string> textOf(bool primary);
    ClipboardWrite setSource(bool primary, std::optional<ClipboardItem> item);

    std::shared_ptr<WaylandConnection> connection_;
    BackendLogPtr log_;
    std::shared_ptr<State> state_;
};

}  // namespace zd
