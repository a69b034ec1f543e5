/*
 * Maps the front application to the keys used to paste into it and copy from it, and then to keys
 * the current layout can actually type. familyOf tries the window class, window instance,
 * executable name and desktop id in that order against a table of lower-case terminal names, and
 * falls back on the application's own terminal flag. forFamily turns the chosen family into
 * chords. typeableBy is a later, separate step that replaces any chord whose key the KeyPoster
 * cannot post. KeyChord::name renders a chord for the user.
 */
#include "platform/clipboard_chords.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "platform/key_map.h"

namespace zd {
namespace {

using Family = ClipboardChords::Family;

// Lower-case names a window class, instance, program or desktop id may carry.
constexpr std::array<std::pair<std::string_view, Family>, 41> kTable = {{
    // Paste the primary selection with Shift+Insert; selecting is copying.
    {"xterm", Family::xterm},
    {"uxterm", Family::xterm},
    {"debian-xterm", Family::xterm},
    {"debian-uxterm", Family::xterm},
    {"urxvt", Family::xterm},
    {"urxvtc", Family::xterm},
    {"urxvt-256color", Family::xterm},
    {"rxvt", Family::xterm},
    {"rxvt-unicode", Family::xterm},
    {"st", Family::xterm},
    {"st-256color", Family::xterm},
    {"stterm", Family::xterm},
    // Ctrl+Shift+V / Ctrl+Shift+C.
    {"gnome-terminal", Family::terminal},
    {"gnome-terminal-server", Family::terminal},
    {"org.gnome.terminal", Family::terminal},
    {"kgx", Family::terminal},
    {"org.gnome.console", Family::terminal},
    {"tilix", Family::terminal},
    {"com.gexperts.tilix", Family::terminal},
    {"terminator", Family::terminal},
    {"xfce4-terminal", Family::terminal},
    {"mate-terminal", Family::terminal},
    {"lxterminal", Family::terminal},
    {"sakura", Family::terminal},
    {"guake", Family::terminal},
    {"tilda", Family::terminal},
    {"terminology", Family::terminal},
    {"qterminal", Family::terminal},
    {"konsole", Family::terminal},
    {"org.kde.konsole", Family::terminal},
    {"yakuake", Family::terminal},
    {"org.kde.yakuake", Family::terminal},
    {"kitty", Family::terminal},
    {"alacritty", Family::terminal},
    {"org.alacritty.alacritty", Family::terminal},
    {"wezterm", Family::terminal},
    {"wezterm-gui", Family::terminal},
    {"org.wezfurlong.wezterm", Family::terminal},
    {"foot", Family::terminal},
    {"footclient", Family::terminal},
    {"cool-retro-term", Family::terminal},
}};

// Each byte goes through unsigned char so that bytes above 127 never reach tolower as negative
// ints; the result has the same length as the input.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Matching ignores case and strips a trailing ".desktop": "Org.Gnome.Terminal.desktop" becomes
// "org.gnome.terminal" and matches the terminal family. A missing or empty name gives none without
// searching. The search is a linear scan of the 41 entries.
std::optional<Family> lookUp(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::nullopt;
    std::string key = lower(*name);
    if (key.ends_with(".desktop")) key.resize(key.size() - 8);
    for (const auto& [entry, family] : kTable)
        if (entry == key) return family;
    return std::nullopt;
}

}  // namespace

// Every case sets paste, but only application and terminal set copy. The xterm family keeps copy
// empty, which tells callers to read the primary selection instead.
ClipboardChords ClipboardChords::forFamily(Family family) {
    ClipboardChords chords;
    chords.family = family;
    switch (family) {
        case Family::application:
            chords.paste = {KeyMap::keyCodeV, KeyMap::controlFlag};
            chords.copy = KeyChord{KeyMap::keyCodeC, KeyMap::controlFlag};
            break;
        case Family::terminal:
            chords.paste = {KeyMap::keyCodeV, KeyMap::controlFlag | KeyMap::shiftFlag};
            chords.copy = KeyChord{KeyMap::keyCodeC, KeyMap::controlFlag | KeyMap::shiftFlag};
            break;
        case Family::xterm:
            chords.paste = {keyCodeInsert, KeyMap::shiftFlag};
            chords.pastesPrimarySelection = true;
            break;
    }
    return chords;
}

// The family is terminal, yet unlike forFamily(terminal) the paste is Shift+Insert and there is no
// copy key. This is the one paste that works in both kinds of window.
ClipboardChords ClipboardChords::forUnknownWindow() {
    ClipboardChords chords;
    chords.family = Family::terminal;
    chords.paste = {keyCodeInsert, KeyMap::shiftFlag};
    chords.pastesPrimarySelection = true;
    return chords;
}

// Starts from a copy of *this and changes only the chords whose key the poster cannot type; family
// stays as it was. Example: a terminal on a layout without V gets Shift+Insert with
// pastesPrimarySelection true, while an application gets Shift+Insert with it false.
ClipboardChords ClipboardChords::typeableBy(KeyPoster& keys) const {
    ClipboardChords chords = *this;
    if (!keys.canPost(paste.keyCode)) {
        chords.paste = {keyCodeInsert, KeyMap::shiftFlag};
        chords.pastesPrimarySelection = family != Family::application;
    }
    // Only a copy chord that exists is checked. Applications fall back to Ctrl+Insert; terminals
    // and the xterm family lose the copy key.
    if (copy && !keys.canPost(copy->keyCode)) {
        if (family == Family::application) chords.copy = KeyChord{keyCodeInsert, KeyMap::controlFlag};
        else chords.copy.reset();
    }
    return chords;
}

std::string KeyChord::name() const {
    std::string key;
    // A key with a name of its own ("Insert") wins. Otherwise a printable ASCII keysym from 0x21
    // to 0x7E is upper-cased, so v shows as "V"; any other key leaves the key text empty.
    if (auto named = KeyMap::keyName(keyCode)) {
        key = *named;
    } else if (const auto keysym = KeyMap::keysymForKeyCode(keyCode); keysym && *keysym > 0x20 && *keysym < 0x7F) {
        key = static_cast<char>(std::toupper(static_cast<int>(*keysym)));
    }
    const std::string modifiers = KeyMap::modifierNames(flags);
    // Modifier names come first, joined to the key by "+", giving "Ctrl+Shift+V"; with no
    // modifiers only the key is returned.
    return modifiers.empty() ? key : modifiers + "+" + key;
}

Family ClipboardChords::familyOf(const std::optional<RunningApplication>& app) {
    if (!app) return Family::application;
    // The window's own names first: a terminal started under another program's name keeps its class.
    std::optional<Family> found;
    // The four names are tried in this order and the first one the table knows decides. So a
    // window class such as "kitty" wins over an executable name that names some other program.
    for (const auto* name : {&app->windowClass, &app->windowInstance, &app->executableName, &app->bundleIdentifier}) {
        if (auto family = lookUp(*name)) {
            found = family;
            break;
        }
    }
    if (found) return *found;
    // A terminal we do not know by name (its desktop entry says it is one): the common terminal keys.
    return app->isTerminal ? Family::terminal : Family::application;
}

}  // namespace zd
