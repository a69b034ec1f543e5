#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/backend_log.h"
#include "platform/clipboard.h"

namespace zd {

// The clipboard and the primary selection on an X display, owned by this process itself: a thread
// with its own connection and an unmapped window takes the selections and answers the requests of
// the programs that paste (TARGETS, TIMESTAMP, MULTIPLE; UTF8_STRING, STRING, TEXT and text/plain
// for the text; every other type under its own name; large content in INCR steps).
//
// A write takes the selection with the server's current time (asked for by appending nothing to a
// property of the window and reading the time of the PropertyNotify the server answers with), with
// the content already in place, so that there is never an empty clipboard for a clipboard manager
// to fill, and no older time for the server to refuse. Ownership is then confirmed with
// XGetSelectionOwner and asked for again, up to `writeAttempts` times, when another program won.
//
// Reads are counted per selection and per program: the program behind the focused window (marked
// by expectReadsByFocusedProgram) is told by the client part of its window's id, which the
// requestor window of each request shares; requests of this process's own window never count.
// On a Wayland compositor's Xwayland server the native Wayland programs read through the
// compositor's own X client, for the focused program and a clipboard manager alike: there
// (`Readers::relayed`) every read after the mark counts, and the reads do not tell the reader.
// The change count follows XFixes' owner notifications (another program's copy) and this process's
// own writes. Content another program offers is read over this connection too, except while this
// process's Qt clipboard holds it (Qt answers on the main thread, which waits here): then Qt reads it.
//
// Any thread; each call waits for the owner thread's answer. A read of another program's content
// waits for it 1 s at most (3 s for all its types), which is why such reads belong on a worker:
// an owner that does not answer in time is logged, and readableContents() then says that the
// content could not be read. The Qt clipboard's part runs on the Qt application's thread. When the
// display goes away the calls answer as an empty clipboard and the next call connects again.
class X11Clipboard final : public Clipboard {
public:
    static constexpr int writeAttempts = 3;

    // Whether a read's requestor names the program that reads (an X11 session), or the
    // compositor relays the reads of every Wayland program (a Wayland session's Xwayland).
    enum class Readers { toldApart, relayed };

    X11Clipboard(Readers readers, BackendLogPtr log);
    ~X11Clipboard() override;

    std::optional<std::string> string() override;
    long generation() override;
    void clear() override;
    ClipboardWrite writeItem(const ClipboardItem& item) override;
    ClipboardItem contents() override;
    std::optional<ClipboardItem> readableContents() override;
    bool usableFromAnyThread() const override { return true; }
    bool heldByAnotherProgram() override;
    std::optional<bool> heldByFocusedProgram() override;
    void expectReadsByFocusedProgram() override;
    long readCount(Selection selection = Selection::clipboard) override;
    bool readsTellTheReader() const override { return readers_ == Readers::toldApart; }
    bool expectedReaderPresent() override;
    std::optional<std::string> selectionString() override;
    ClipboardWrite setSelectionString(const std::optional<std::string>& text) override;

    // Whether the display could be reached (the owner thread runs).
    bool connected();

private:
    class Owner;
    std::shared_ptr<Owner> owner();

    const Readers readers_;
    const BackendLogPtr log_;
    std::mutex ownerMutex_;
    std::shared_ptr<Owner> owner_;
};

}  // namespace zd
