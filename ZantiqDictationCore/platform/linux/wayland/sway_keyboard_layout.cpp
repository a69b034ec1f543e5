#include "platform/linux/wayland/sway_keyboard_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/json_member.h"

namespace zd {
namespace {

struct ContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateUnref {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// The settings sway compiles a keyboard's keymap from, as its `input` commands give them: those
// of every device first, then of its type, then of the device itself, a later line over an
// earlier one.
struct Names {
    std::optional<std::string> rules, model, layout, variant, options, file;
};

Names namesFor(const std::string& identifier, const SwayConfigBindings* config) {
    Names names;
    if (!config) return names;
    for (const std::string& device : {std::string("*"), std::string("type:keyboard"), identifier}) {
        for (const auto& setting : config->keyboardSettings()) {
            if (setting.identifier != device) continue;
            const std::array<std::pair<const char*, std::optional<std::string>*>, 6> fields = {{
                {"xkb_rules", &names.rules},
                {"xkb_model", &names.model},
                {"xkb_layout", &names.layout},
                {"xkb_variant", &names.variant},
                {"xkb_options", &names.options},
                {"xkb_file", &names.file},
            }};
            for (const auto& [name, field] : fields)
                if (setting.name == name) *field = setting.value;
        }
    }
    return names;
}

// Whether the keyboard's keymap has a key at the Right Ctrl place that is Control_R in `layout`;
// none when the keymap compiled from `names` is not the one whose layouts sway names.
enum class RightCtrl { works, anotherJob, missing };
std::optional<RightCtrl> rightCtrlOf(xkb_context* context, const Names& names, const std::vector<std::string>& layouts,
                                     xkb_layout_index_t layout) {
    if (names.file) return std::nullopt;
    const xkb_rule_names rules = {names.rules ? names.rules->c_str() : nullptr, names.model ? names.model->c_str() : nullptr,
                                  names.layout ? names.layout->c_str() : nullptr,
                                  names.variant ? names.variant->c_str() : nullptr,
                                  names.options ? names.options->c_str() : nullptr};
    const std::unique_ptr<xkb_keymap, KeymapUnref> keymap(xkb_keymap_new_from_names(context, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap || xkb_keymap_num_layouts(keymap.get()) != layouts.size() || layout >= layouts.size()) return std::nullopt;
    for (xkb_layout_index_t i = 0; i < layouts.size(); ++i) {
        const char* name = xkb_keymap_layout_get_name(keymap.get(), i);
        if (layouts[i] != (name ? name : "")) return std::nullopt;
    }
    const xkb_keycode_t key = xkb_keymap_key_by_name(keymap.get(), "RCTL");
    if (key == XKB_KEYCODE_INVALID) return RightCtrl::missing;
    // The layout in use as the keyboard's locked group: a key with fewer layouts brings it into
    // range as XKB does.
    const std::unique_ptr<xkb_state, StateUnref> state(xkb_state_new(keymap.get()));
    if (!state) return std::nullopt;
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, layout);
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_state_key_get_syms(state.get(), key, &symbols);
    for (int i = 0; i < count; ++i)
        if (symbols[i] == XKB_KEY_Control_R) return RightCtrl::works;
    return RightCtrl::anotherJob;
}

}  // namespace

std::optional<std::string> SwayKeyboardLayout::rightCtrlProblem(const std::string& inputs, const SwayConfigBindings* config) {
    const auto devices = nlohmann::json::parse(inputs, nullptr, false);
    if (!devices.is_array()) return std::nullopt;
    const std::unique_ptr<xkb_context, ContextUnref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) return std::nullopt;
    std::optional<RightCtrl> told;
    for (const auto& device : devices) {
        if (jsonMember<std::string>(device, "type") != "keyboard") continue;
        const auto identifier = jsonMember<std::string>(device, "identifier");
        const auto active = jsonMember<xkb_layout_index_t>(device, "xkb_active_layout_index");
        const auto names = device.is_object() ? device.find("xkb_layout_names") : device.end();
        if (!identifier || !active || names == device.end() || !names->is_array()) continue;
        std::vector<std::string> layouts;
        for (const auto& name : *names)
            if (name.is_string()) layouts.push_back(name.get<std::string>());
        if (layouts.size() != names->size()) continue;
        // A keyboard that has it says nothing of the others: programs' own keyboards (this one's
        // for its paste keys among them) never switch layouts and get the configuration's at a
        // reload, so one of them having Right Ctrl does not make the user's keyboard work.
        const auto rightCtrl = rightCtrlOf(context.get(), namesFor(*identifier, config), layouts, *active);
        if (rightCtrl && rightCtrl != RightCtrl::works) {
            told = rightCtrl;
            break;
        }
    }
    if (!told) return std::nullopt;
    return *told == RightCtrl::missing ? std::string("the keyboard layout in use has no Right Ctrl key")
                                       : std::string("the keyboard layout in use gives the Right Ctrl key another job");
}

}  // namespace zd
