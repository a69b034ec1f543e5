#pragma once

#include <atomic>

#include "platform/pasteboard.h"

class QClipboard;

namespace zd {

// The clipboard through QClipboard, where the display is not X11's. The change count grows on every change signal, which Qt delivers
// from its event loop (for another program's copy too), so a caller waiting for a change keeps the
// main loop turning. Without a QGuiApplication the clipboard is empty and writes do nothing.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    std::optional<std::string> string() override;
    long changeCount() override;
    void clearContents() override;
    PasteboardWrite writeItem(const PasteboardItem& item) override;
    PasteboardItem contents() override;
    bool heldByAnotherProgram() override;
    long readCount(Selection selection = Selection::clipboard) override;
    std::optional<std::string> selectionString() override;
    PasteboardWrite setSelectionString(const std::optional<std::string>& text) override;

private:
    struct Connection;
    QClipboard* board();

    std::shared_ptr<std::atomic<long>> count_;
    std::shared_ptr<std::atomic<long>> reads_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace zd
