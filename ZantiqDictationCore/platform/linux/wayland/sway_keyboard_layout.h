#pragma once

#include <optional>
#include <string>

#include "platform/linux/wayland/sway_config_bindings.h"

namespace zd {

// The Right Ctrl key under the layouts sway's keyboards use now, told only from what can be
// known. Sway's IPC (GET_INPUTS) names each keyboard's layouts and the one in use, but not its
// keymap; the keymap is compiled here from the names sway compiles it from (the configuration's
// `input` settings of the keyboard, of its type and of every device, then xkbcommon's defaults
// and XKB_DEFAULT_* variables) and trusted only where its layouts carry the names sway gives.
// A keyboard whose keymap comes from elsewhere (a file, a program's own, a setting changed over
// the IPC) cannot be told and is left out. Pure; any thread.
class SwayKeyboardLayout {
public:
    // Why Right Ctrl tapped alone starts no dictation with the layouts in use, in words for the
    // user ("the keyboard layout in use gives the Right Ctrl key another job"): told when a
    // keyboard that can be told has no Right Ctrl key in the layout it uses.
    // `inputs` is sway's reply to GET_INPUTS; `config` the configuration it loaded, if known.
    static std::optional<std::string> rightCtrlProblem(const std::string& inputs, const SwayConfigBindings* config);
};

}  // namespace zd
