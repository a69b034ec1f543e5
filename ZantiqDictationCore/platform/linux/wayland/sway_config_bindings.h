#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zd {

// The key bindings of the user's sway configuration: the text sway loaded (its IPC's GET_CONFIG)
// and the files it includes, read the way sway reads them (variables, blocks, binding modes,
// continued lines). A configuration that is damaged or hostile (an include of a folder or of
// itself, variables that double at every line, millions of lines) is read up to limits far above
// any written by hand, and what was left out is named in ignored(). Sway's IPC tells neither whether a key combination is bound nor to what, and
// a `bindsym` sent over it silently replaces the binding that was there, so a combination the
// program wants is looked up here first. Bindings added at run time (swaymsg) are not in the
// configuration and are not seen. Pure apart from reading the included files; any thread.
class SwayConfigBindings {
public:
    struct Binding {
        std::string mode;         // "default" outside a mode block
        std::string combination;  // as written, variables replaced ("Mod1+space")
        std::string command;      // as written, variables replaced
        // Flags that make it a binding of its own beside a plain one of the same keys
        // (--locked, --inhibited, --to-code, an input device).
        bool separate = false;
        bool release = false;  // --release: one of its own too, beside the binding of the press
        bool byCode = false;  // a `bindcode` (its combination names key codes)
    };

    // `text` is the configuration sway loaded from `path`; relative includes are found beside it.
    static SwayConfigBindings parse(const std::string& text, const std::filesystem::path& path);

    // The binding that a plain `bindsym` of `combination` (sway's spelling, any case) in `mode`
    // would replace, or with `byCode` a plain `bindcode` ("Mod1+65"); the last one when several
    // are written, as sway keeps the last. A combination written "--release Control_R" is the
    // binding of the key's release, which replaces only another of the release.
    std::optional<Binding> bindingReplacedBy(const std::string& combination, const std::string& mode,
                                             bool byCode = false) const;
    const std::vector<Binding>& bindings() const { return bindings_; }

    // A keyboard setting of an `input` command ("input type:keyboard xkb_layout us,br"), in the
    // order written: the device it is for ("*", "type:keyboard" or a device's identifier), the
    // setting (xkb_layout, xkb_variant, xkb_model, xkb_options, xkb_rules, xkb_file) and its value.
    struct KeyboardSetting {
        std::string identifier;
        std::string name;
        std::string value;
    };
    const std::vector<KeyboardSetting>& keyboardSettings() const { return keyboardSettings_; }
    // What was left out, in words for the log ("the include of /etc/sway/config.d/x: it is a
    // folder"); empty for a configuration read whole.
    std::vector<std::string> ignored() const;

    // Whether `command` runs the program whose file is named `program` with `option`
    // ("exec /usr/bin/ZantiqDictation --toggle").
    static bool runsProgram(const std::string& command, const std::string& program, const std::string& option);

private:
    void read(const std::string& text, const std::filesystem::path& path, int depth);
    void line(const std::string& text, const std::filesystem::path& path, int depth);
    // None once the text replaced would pass the bytes all replacing may produce.
    std::optional<std::string> replaceVariables(const std::string& text);
    void note(std::string what);

    std::vector<Binding> bindings_;
    std::vector<KeyboardSetting> keyboardSettings_;
    std::map<std::string, std::string> variables_;
    std::vector<const std::pair<const std::string, std::string>*> byLength_;  // variables_, longest name first
    std::set<std::filesystem::path> included_;
    size_t lines_ = 0;
    size_t expandedBytes_ = 0;
    std::vector<std::string> ignored_;
    size_t moreIgnored_ = 0;
};

}  // namespace zd
