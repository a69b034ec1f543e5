#pragma once

#include <atomic>

#include "platform/clipboard.h"

class QClipboard;

namespace zd {

// The clipboard through QClipboard, where the display is not X11's. The change count grows on every change signal, which Qt delivers
// from its event loop (for another program's copy too), so a caller waiting for a change keeps the
// main loop turning. Without a QGuiApplication the clipboard is empty and writes do nothing.
//
// Main thread only, reads of another program's content included: QClipboard belongs to the GUI
// thread, whose platform connection fetches that content inside mimeData() and waits there for
// its owner (up to Qt's own clipboard time-out), and Qt offers no read from another thread.
class QtClipboard final : public Clipboard {
public:
    QtClipboard();
    ~QtClipboard() override;

    std::optional<std::string> string() override;
    long generation() override;
    void clear() override;
    ClipboardWrite writeItem(const ClipboardItem& item) override;
    ClipboardItem contents() override;
    bool heldByAnotherProgram() override;
    long readCount(Selection selection = Selection::clipboard) override;
    std::optional<std::string> selectionString() override;
    ClipboardWrite setSelectionString(const std::optional<std::string>& text) override;

private:
    struct Connection;
    QClipboard* board();

    std::shared_ptr<std::atomic<long>> count_;
    std::shared_ptr<std::atomic<long>> reads_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace zd
