/*
 * Works out what a Wayland session needs the user to do so the hotkey reaches Zantiq Dictation,
 * and shows it as a text, a line to add or command to run, and a Copy button. `instructions` is a
 * pure decision on the session and the preset. X11 gets nothing. Portal sessions get only a text.
 * Otherwise sway, GNOME, KDE and other desktops each get their own text with a bindsym line or the
 * toggle command. `setPreset` looks up which desktop action already owns the keys, asks
 * `instructions`, and shows or hides each part by which strings are empty. The constructor calls
 * it with no preset, so the default keys are described before any choice is made.
 */
#include "wizard/session_hotkey_note.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/hotkey_service.h"
#include "platform/app_resources.h"
#include "platform/desktop_shortcuts.h"
#include "platform/key_map.h"
#include "platform/clipboard.h"
#include "ui/theme.h"

namespace zd {
// The program's command with `--toggle` as AppResources builds it. It is the command desktops bind
// and the tail of sway's bindsym line.
QString SessionHotkeyNote::toggleCommand() { return QString::fromStdString(AppResources::programCommand("--toggle")); }

SessionHotkeyNote::Instructions SessionHotkeyNote::instructions(const DesktopSession& session,
                                                                const std::optional<HotkeyPreset>& preset,
                                                                const std::optional<std::string>& desktopOwner) {
    // Empty Instructions, so `setPreset` hides the whole note.
    if (!session.isWayland()) return {};
    // The fallback when no preset is chosen, and also the alternative offered when the chosen keys
    // cannot be bound.
    const HotkeyPreset altSpace(KeyMap::keyCodeSpace, KeyMap::optionFlag);
    const HotkeyPreset chosen = preset.value_or(altSpace);
    // The readable form of the chosen keys, substituted into every message below.
    const QString keys = QString::fromStdString(HotkeyService::getHotkeyRepresentation(chosen));
    // The portal does the binding itself, so each portal branch returns an empty line and the copy
    // row stays hidden.
    if (session.hotkeyKeys == DesktopSession::HotkeyKeys::globalShortcutsPortal) {
        // KDE binds the keys as they are asked for, without a question.
        if (session.family == DesktopSession::Family::kde && chosen.keyCode() == KeyMap::keyCodeFn) {
            // A lone Fn key cannot be a KDE shortcut, so the text points to altSpace as the keys
            // that work everywhere.
            return {QObject::tr("KDE cannot make %1 on its own a shortcut, so it starts and stops a dictation only "
                                "while the window of an X11 program has the keyboard. Choose %2 to dictate in every "
                                "program.")
                        .arg(keys, QString::fromStdString(HotkeyService::getHotkeyRepresentation(altSpace))),
                    {}};
        }
        if (session.family == DesktopSession::Family::kde) {
            return {QObject::tr("KDE binds %1 as a shortcut of Zantiq Dictation when it starts, without asking; it "
                                "then starts and stops a dictation in every program. You can give it other keys "
                                "in System Settings, Shortcuts. To paste into programs, Zantiq Dictation uses KDE's "
                                "remote control of the keyboard, which KDE starts without asking and shows only as "
                                "a notification.")
                        .arg(keys),
                    {}};
        }
        // Portal desktops other than KDE confirm the keys in a dialog of their own.
        return {QObject::tr("Your desktop may ask you to confirm %1 as a shortcut of Zantiq Dictation, in a dialog "
                            "of its own, where you can also give it other keys. Once it is bound, it starts and "
                            "stops a dictation in every program.")
                    .arg(keys),
                {}};
    }
    // Without the portal the user must bind keys themselves, so every case from here on returns
    // something to copy.
    switch (session.family) {
        case DesktopSession::Family::sway: {
            // No value when sway cannot bind these keys. That leads to the last sway case, which
            // binds Mod1+space instead.
            const auto combination = DesktopSession::swayKeyName(chosen.keyCode(), chosen.modifiers());
            // Over sway's IPC the program adds the binding itself while it runs: nothing to add.
            if (combination && session.hotkeyKeys == DesktopSession::HotkeyKeys::swayBindings) {
                return {QObject::tr("Zantiq Dictation adds %1 to sway's key bindings itself while it runs, so that it "
                                    "starts and stops a dictation in every program.")
                            .arg(keys),
                        {}};
            }
            // The user edits the configuration by hand. For a combination named C the line reads
            // "bindsym --no-repeat C exec" followed by the toggle command.
            if (combination) {
                return {QObject::tr("In sway, the keys of a program come from sway's key bindings. Add this line to "
                                    "your sway configuration and reload it, so that %1 starts and stops a dictation:")
                            .arg(keys),
                        QString("bindsym --no-repeat %1 exec %2")
                            .arg(QString::fromStdString(*combination), toggleCommand())};
            }
            return {QObject::tr("In sway, %1 on its own cannot be a key binding. Add this line to your sway "
                                "configuration and reload it, so that %2 starts and stops a dictation:")
                        .arg(keys, QString::fromStdString(HotkeyService::getHotkeyRepresentation(altSpace))),
                    QString("bindsym --no-repeat Mod1+space exec %1").arg(toggleCommand())};
        }
        // Fn on its own, or keys GNOME already owns, cannot be a custom shortcut and get their own
        // message.
        case DesktopSession::Family::gnome:
            // A custom shortcut can be neither a modifier on its own nor a key GNOME keeps.
            if (chosen.keyCode() == KeyMap::keyCodeFn || desktopOwner) {
                // When both hold, the desktop owner is the reason given.
                const QString why = desktopOwner ? QObject::tr("GNOME uses %1 itself").arg(keys)
                                                 : QObject::tr("GNOME's shortcuts cannot be %1 on its own").arg(keys);
                // Where the step's other choice can be a GNOME shortcut, it is the one to choose;
                // where neither can, the user picks keys of their own in GNOME's Settings.
                const bool otherIsFree = chosen.keyCode() == KeyMap::keyCodeFn &&
                                         !DesktopShortcuts::of(session).owner(altSpace.keyCode(), altSpace.modifiers());
                // True only when the chosen keys are Fn and altSpace has no GNOME owner. Taken
                // keys other than Fn always get the next message.
                if (otherIsFree) {
                    return {QObject::tr("%1, so it starts and stops a dictation only while the window of an X11 "
                                        "program has the keyboard. To dictate in every program, choose %2 above, then "
                                        "in Settings open Keyboard, View and Customize Shortcuts, Custom Shortcuts, "
                                        "and add one for it that runs this command:")
                                .arg(why, QString::fromStdString(HotkeyService::getHotkeyRepresentation(altSpace))),
                            toggleCommand()};
                }
                return {QObject::tr("%1, so it starts and stops a dictation only while the window of an X11 program "
                                    "has the keyboard. To dictate in every program, choose keys of your own in "
                                    "Settings: open Keyboard, View and Customize Shortcuts, Custom Shortcuts, and add "
                                    "a shortcut that runs this command:")
                            .arg(why),
                        toggleCommand()};
            }
            // Free, bindable keys: the user adds a custom shortcut for them that runs the command.
            return {QObject::tr("GNOME lets programs have keys only through its own shortcuts. In Settings, open "
                                "Keyboard, View and Customize Shortcuts, Custom Shortcuts, and add one for %1 that "
                                "runs this command:")
                        .arg(keys),
                    toggleCommand()};
        // KDE without the portal binds through a command added in System Settings.
        case DesktopSession::Family::kde:
            return {QObject::tr("In System Settings, open Shortcuts, add a command, give it this command line and "
                                "set %1 as its shortcut:")
                        .arg(keys),
                    toggleCommand()};
        // Any other desktop leaves the switch and gets the generic message below.
        case DesktopSession::Family::other:
            break;
    }
    return {QObject::tr("Your desktop gives programs keys only through its own shortcuts. Bind %1 in its "
                        "keyboard shortcut settings to this command:")
                .arg(keys),
            toggleCommand()};
}

// The session is kept by value and the clipboard is shared, since the Copy handler uses it on each
// click.
SessionHotkeyNote::SessionHotkeyNote(const DesktopSession& session, std::shared_ptr<Clipboard> clipboard,
                                     QWidget* parent)
    : QWidget(parent), session_(session), clipboard_(std::move(clipboard)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::px(6));
    text_ = new QLabel(this);
    text_->setObjectName("sessionHotkeyText");
    text_->setWordWrap(true);
    text_->setFont(Theme::font(TextStyle::subheadline));
    Theme::setTextColor(text_, Theme::Role::secondaryText);
    column->addWidget(text_);
    auto* row = new QHBoxLayout;
    row->setSpacing(Theme::px(8));
    line_ = new QLabel(this);
    line_->setObjectName("sessionHotkeyLine");
    // The whole line fits beside the button at the size of the text above it.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(Theme::font(TextStyle::subheadline).pointSizeF());
    line_->setFont(fixed);
    // Selectable, so the line can also be copied by hand.
    line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextColor(line_, Theme::Role::primaryText);
    // Stretch 1 gives the line all spare width and keeps the button at the row's end.
    row->addWidget(line_, 1);
    copy_ = new QPushButton(tr("Copy"), this);
    copy_->setObjectName("sessionHotkeyCopy");
    Theme::styleBordered(copy_);
    row->addWidget(copy_);
    column->addLayout(row);
    // Copies the line's current text, which is whatever `setPreset` last set.
    connect(copy_, &QPushButton::clicked, this, [this] {
        ClipboardItem item;
        item.setData(ClipboardType::string, line_->text().toStdString());
        clipboard_->writeItem(item);
        copy_->setText(tr("Copied"));
        // Restores the title after 1.5 seconds. With copy_ as the timer's context, the reset is
        // dropped if the button is destroyed first.
        QTimer::singleShot(1500, copy_, [button = copy_] { button->setText(tr("Copy")); });
    });
    setPreset(std::nullopt);
}

// The owner lookup uses the same default as `instructions`, which receives the preset unchanged
// and falls back to altSpace itself.
void SessionHotkeyNote::setPreset(const std::optional<HotkeyPreset>& preset) {
    const HotkeyPreset chosen = preset.value_or(HotkeyPreset(KeyMap::keyCodeSpace, KeyMap::optionFlag));
    const Instructions what =
        instructions(session_, preset, DesktopShortcuts::of(session_).owner(chosen.keyCode(), chosen.modifiers()));
    text_->setText(what.text);
    line_->setText(what.line);
    // Where the desktop asks for itself there is nothing to add or copy.
    line_->setVisible(!what.line.isEmpty());
    copy_->setVisible(!what.line.isEmpty());
    // An empty text, as in X11, hides the whole widget.
    setVisible(!what.text.isEmpty());
}

}  // namespace zd
