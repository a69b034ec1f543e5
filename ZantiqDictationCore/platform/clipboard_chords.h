#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/key_poster.h"
#include "platform/workspace.h"

namespace zd {

// One key with the modifiers held while it is pressed, in the stored vocabulary (KeyMap).
struct KeyChord {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    // As printed on PC keys: "Ctrl+Shift+V", "Shift+Insert".
    std::string name() const;
    bool operator==(const KeyChord&) const = default;
};

// The keys an application pastes and copies with, looked up in one table by its window class,
// instance, program and desktop-entry id:
// - the xterm family (xterm, uxterm, urxvt, rxvt, st) pastes the primary selection with
//   Shift+Insert and has no copy key: what is selected there is the primary selection already;
// - the other terminals (VTE-based ones, Konsole, kitty, Alacritty, WezTerm...) use Ctrl+Shift+V and
//   Ctrl+Shift+C, since Ctrl+C interrupts the running program and Ctrl+V quotes the next key;
// - every other application uses Ctrl+V and Ctrl+C.
struct ClipboardChords {
    enum class Family { application, terminal, xterm };

    Family family = Family::application;
    KeyChord paste;
    // None: read the primary selection instead of sending a copy key.
    std::optional<KeyChord> copy;
    // The application pastes the primary selection: the text goes there as well as on the clipboard.
    bool pastesPrimarySelection = false;

    static constexpr uint16_t keyCodeInsert = 114;  // Help on the stored layout, Insert on PC keyboards

    static ClipboardChords forFamily(Family family);
    // The chords with the ones the keyboard's layout cannot type (a Cyrillic layout on its own has
    // no V and no C) replaced: the paste by Shift+Insert, which applications paste the clipboard
    // with and terminals the primary selection, so the text goes there too; the copy by
    // Ctrl+Insert in applications. Several terminals pass Ctrl+Insert on to the running program:
    // there the selection is read from the primary selection, which holds what is selected.
    ClipboardChords typeableBy(KeyPoster& keys) const;
    // The family of the application; none (no front application) is an ordinary application.
    static Family familyOf(const std::optional<RunningApplication>& app);
    static ClipboardChords forApplication(const std::optional<RunningApplication>& app) {
        return forFamily(familyOf(app));
    }
    // For a paste into a window that cannot be told (a desktop that names none): it may be a
    // terminal, which takes Ctrl+V for a control byte. Shift+Insert pastes the clipboard in
    // applications and the primary selection in terminals, so the text goes on both; no copy key
    // (Ctrl+C interrupts a terminal's program): the primary selection holds what is selected.
    static ClipboardChords forUnknownWindow();
};

}  // namespace zd
