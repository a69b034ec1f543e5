#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "foundation/hotkey_preset.h"
#include "platform/desktop_session.h"

class QLabel;
class QPushButton;

namespace zd {

class Clipboard;

// Below the hotkey step's cards in a Wayland session: where the compositor gives programs the
// keyboard only through its own key bindings, what to bind and how, with the exact line or
// command and a button that copies it; where the desktop portal binds the hotkey, how the desktop
// binds it (KDE at once, others after a question in a dialog of their own; no line). Shows nothing in an X11 session. Main
// thread.
class SessionHotkeyNote : public QWidget {
public:
    struct Instructions {
        QString text;  // empty: nothing to say in this session
        QString line;  // what to add or run, copied by the button; empty when there is nothing
    };
    // The command that starts and stops a dictation, as it runs from anywhere: this program's full path.
    static QString toggleCommand();

    // Pure: what the session calls for with the preset chosen (none chosen yet: Alt + Space);
    // `desktopOwner` names the desktop's own action bound to those keys, when it has one.
    static Instructions instructions(const DesktopSession& session, const std::optional<HotkeyPreset>& preset,
                                     const std::optional<std::string>& desktopOwner = std::nullopt);

    SessionHotkeyNote(const DesktopSession& session, std::shared_ptr<Clipboard> clipboard, QWidget* parent = nullptr);
    void setPreset(const std::optional<HotkeyPreset>& preset);

    QLabel* textLabel() const { return text_; }
    QLabel* lineLabel() const { return line_; }
    QPushButton* copyButton() const { return copy_; }

private:
    DesktopSession session_;
    std::shared_ptr<Clipboard> clipboard_;
    QLabel* text_;
    QLabel* line_;
    QPushButton* copy_;
};

}  // namespace zd
