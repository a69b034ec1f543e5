// The hotkeys and the paste chord under the layouts xkeyboard-config ships: each keymap compiled by
// name with xkbcommon, as the X server compiles it for setxkbmap, and read as the X11 backends read
// the display's (key names, first group, the modifiers each key sets). No display needed.
#include "platform/linux/x11/keyboard_layout.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard_chords.h"
#include "platform/key_map.h"
#include "platform/key_poster.h"
#include "platform/linux/x11/key_translator.h"
#include "support/row_name.h"

namespace zd {
namespace {

// "lk(us)" -> layout "lk", variant "us"; "us,cz(rus)" -> layouts "us,cz", variants ",rus": two
// groups, read in `group` as the display gives the group in use.
KeyboardLayout compile(const std::string& given, unsigned group) {
    std::string layouts, variants;
    for (std::size_t start = 0; start <= given.size();) {
        const std::size_t end = std::min(given.find(',', start), given.size());
        std::string one = given.substr(start, end - start), variant;
        if (const auto open = one.find('('); open != std::string::npos) {
            variant = one.substr(open + 1, one.size() - open - 2);
            one.resize(open);
        }
        layouts += (start ? "," : "") + one;
        variants += (start ? "," : "") + variant;
        start = end + 1;
    }
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES),
                                                                       xkb_context_unref);
    const xkb_rule_names names{"evdev", "pc105", layouts.c_str(), variants.c_str(), ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    if (!keymap) return KeyboardLayout();
    // The group locked, as a layout switch locks it.
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> locked(xkb_state_new(keymap.get()), xkb_state_unref);
    xkb_state_update_mask(locked.get(), 0, 0, 0, 0, 0, group);
    std::vector<KeyboardLayout::Key> keys;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= xkb_keymap_max_keycode(keymap.get()); ++code) {
        KeyboardLayout::Key key;
        key.keycode = code;
        if (const char* name = xkb_keymap_key_get_name(keymap.get(), code)) key.name = name;
        // The key's own group for the one in use (a key of one group, such as Insert, wraps).
        const xkb_layout_index_t keyGroup = xkb_state_key_get_layout(locked.get(), code);
        const xkb_level_index_t levels =
            keyGroup == XKB_LAYOUT_INVALID ? 0 : xkb_keymap_num_levels_for_key(keymap.get(), code, keyGroup);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            key.levels.push_back(
                xkb_keymap_key_get_syms_by_level(keymap.get(), code, keyGroup, level, &syms) > 0 ? syms[0] : 0);
        }
        // What the key sets when pressed alone: the modifier map's bits (the eight real modifiers
        // come first in xkbcommon's order, as in X).
        std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
        xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
        key.modifiers = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED) & 0xff;
        if (!key.levels.empty() || key.modifiers) keys.push_back(std::move(key));
    }
    return KeyboardLayout(std::move(keys), group);
}

uint32_t keycodeNamed(const KeyboardLayout& layout, const std::string& name) {
    for (const auto& key : layout.keys())
        if (key.name == name) return key.keycode;
    return 0;
}

// Posts nothing: says what the layout can type, as the XTEST poster does.
class LayoutKeys : public KeyPoster {
public:
    explicit LayoutKeys(const KeyboardLayout& layout) : layout_(layout) {}
    bool postKeyEvent(uint16_t, bool) override { return false; }
    bool postKeyStroke(uint16_t, uint64_t) override { return false; }
    bool canPost(uint16_t keyCode) override { return layout_.keycodeTyping(keyCode).has_value(); }

private:
    const KeyboardLayout& layout_;
};

struct Row {
    const char* layout;
    unsigned group;  // the group in use: 1 is the second layout of "us,cz(rus)"
    // What the Right Ctrl hotkey comes to: none where it works.
    std::optional<std::string> rightCtrlProblem;
    const char* paste;  // the chord an application gets
    const char* copy;
    const char* why;
};

constexpr const char* kAnotherJob = "the keyboard layout in use gives the Right Ctrl key another job";

const Row kRows[] = {
    {"us", 0, std::nullopt, "Ctrl+V", "Ctrl+C", "the reference"},
    {"de", 0, std::nullopt, "Ctrl+V", "Ctrl+C", "AltGr on Right Alt"},
    {"bt", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "the space bar types a tsheg, no Latin letters"},
    {"kh", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "the space bar types a zero-width space"},
    {"lk(us)", 0, std::nullopt, "Ctrl+V", "Ctrl+C", "Left Alt is AltGr"},
    {"kr(kr104)", 0, kAnotherJob, "Ctrl+V", "Ctrl+C", "Right Ctrl is Hanja"},
    {"br(thinkpad)", 0, kAnotherJob, "Ctrl+V", "Ctrl+C", "Right Ctrl types a slash"},
    {"ca(multix)", 0, kAnotherJob, "Ctrl+V", "Ctrl+C", "Right Ctrl is the Level 5 shift"},
    {"mm", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "V and C only on the AltGr levels"},
    {"mm(shn)", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "V and C only on the AltGr levels"},
    {"tm", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "V and C only on the AltGr levels"},
    {"cz(rus)", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "V and C only on the AltGr levels"},
    {"ir(ku_ara)", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "V and C only on the AltGr levels"},
    {"ge(ru)", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "V and C only on the Shift level"},
    {"ng(yoruba)", 0, std::nullopt, "Shift+Insert", "Ctrl+C", "V only on an AltGr level, C on its own key"},
    {"ru", 0, std::nullopt, "Shift+Insert", "Ctrl+Insert", "no Latin letters"},
    // Two layouts switched by group, the second in use: what the keys are comes from that group.
    {"us,mm", 1, std::nullopt, "Shift+Insert", "Ctrl+Insert", "Burmese in use: V and C only on the AltGr levels"},
    {"us,cz(rus)", 1, std::nullopt, "Shift+Insert", "Ctrl+Insert", "Czech Russian in use: V and C only on AltGr"},
    {"us,cz(rus)", 0, std::nullopt, "Ctrl+V", "Ctrl+C", "the US group in use"},
    {"us,br(thinkpad)", 1, kAnotherJob, "Ctrl+V", "Ctrl+C", "the ThinkPad group in use: Right Ctrl types a slash"},
    {"us,br(thinkpad)", 0, std::nullopt, "Ctrl+V", "Ctrl+C", "the US group in use: Right Ctrl is Ctrl"},
    {"ru,us", 1, std::nullopt, "Ctrl+V", "Ctrl+C", "the Latin group second and in use"},
    // AltGr and the space bar types the layout's underscore.
    {"fr(bepo)", 0, std::nullopt, "Ctrl+V", "Ctrl+C", "AltGr on Right Alt types the underscore with Space"},
};

class KeyboardLayoutTable : public ::testing::TestWithParam<Row> {};

TEST_P(KeyboardLayoutTable, HotkeysAreTheSamePhysicalKeysAndThePasteIsTypeable) {
    const Row& row = GetParam();
    const KeyboardLayout layout = compile(row.layout, row.group);
    ASSERT_FALSE(layout.empty()) << row.layout;
    const uint32_t spaceBar = keycodeNamed(layout, "SPCE"), leftAlt = keycodeNamed(layout, "LALT");
    ASSERT_NE(spaceBar, 0u);
    ASSERT_NE(leftAlt, 0u);

    // Alt+Space: the space bar is Space, Left Alt is an Alt key, and the grab has a modifier to hold.
    EXPECT_EQ(layout.keycodesFor(KeyMap::keyCodeSpace), std::vector<uint32_t>{spaceBar});
    EXPECT_EQ(layout.hotkeyProblem(KeyMap::keyCodeSpace, KeyMap::optionFlag), std::nullopt);
    const unsigned altBits = layout.modifierBits(KeyMap::optionFlag);
    const auto leftAltCode = layout.storedCode(leftAlt);
    ASSERT_TRUE(leftAltCode);
    EXPECT_EQ(KeyMap::modifierFlagForKeyCode(*leftAltCode), KeyMap::optionFlag);
    unsigned leftAltBits = 0;
    for (const auto& key : layout.keys())
        if (key.keycode == leftAlt) leftAltBits = key.modifiers;
    EXPECT_NE(leftAltBits, 0u);
    EXPECT_EQ(altBits & leftAltBits, leftAltBits) << "a grab for Alt must cover Left Alt's modifier";

    // What the X11 observer makes of Left Alt held and the space bar pressed.
    KeyTranslator translator;
    auto events = translator.translate(KeyTranslator::Input::keyPress, layout.translatorKeysym(leftAlt), 1, 0);
    auto space = translator.translate(KeyTranslator::Input::keyPress, layout.translatorKeysym(spaceBar), 2,
                                      KeyMap::optionFlag);
    ASSERT_EQ(space.size(), 1u);
    EXPECT_EQ(space[0].type, KeyEvent::keyDown);
    EXPECT_EQ(space[0].keyCode, KeyMap::keyCodeSpace);
    EXPECT_EQ(space[0].flags, KeyMap::optionFlag);

    // AltGr on a key other than Left Alt is no Alt: the grab leaves it alone (unless Left Alt sets
    // the same modifier) and the observer sees the space bar without Alt.
    for (const auto& key : layout.keys()) {
        if (key.keycode == leftAlt || key.levels.empty() || key.levels[0] != XKB_KEY_ISO_Level3_Shift) continue;
        SCOPED_TRACE(key.name);
        EXPECT_EQ(layout.storedCode(key.keycode), std::nullopt);
        if (!(key.modifiers & leftAltBits)) {
            EXPECT_EQ(altBits & key.modifiers, 0u);
        }
        KeyTranslator altGr;
        (void)altGr.translate(KeyTranslator::Input::keyPress, layout.translatorKeysym(key.keycode), 1, 0);
        const auto typed = altGr.translate(KeyTranslator::Input::keyPress, layout.translatorKeysym(spaceBar), 2, 0);
        ASSERT_EQ(typed.size(), 1u);
        EXPECT_EQ(typed[0].keyCode, KeyMap::keyCodeSpace);
        EXPECT_EQ(typed[0].flags, 0u);
    }

    // Right Ctrl: its key tapped, where the layout leaves it a Ctrl key.
    EXPECT_EQ(layout.hotkeyProblem(KeyMap::keyCodeFn, 0), row.rightCtrlProblem);
    if (!row.rightCtrlProblem) {
        const uint32_t rightCtrl = keycodeNamed(layout, "RCTL");
        EXPECT_EQ(layout.keycodesFor(KeyMap::keyCodeControlRight), std::vector<uint32_t>{rightCtrl});
        KeyTranslator tap;
        (void)tap.translate(KeyTranslator::Input::keyPress, layout.translatorKeysym(rightCtrl), 1, 0);
        const auto released =
            tap.translate(KeyTranslator::Input::keyRelease, layout.translatorKeysym(rightCtrl), 2, KeyMap::controlFlag);
        const auto flushed = tap.flush();
        ASSERT_EQ(flushed.size(), 3u);
        EXPECT_EQ(flushed[1].keyCode, KeyMap::keyCodeFn);
        EXPECT_TRUE(flushed[1].flags & KeyMap::fnFlag);
        (void)released;
    }

    // The paste and copy chords an ordinary application gets: letters only from a first level.
    LayoutKeys keys(layout);
    const auto chords = ClipboardChords::forFamily(ClipboardChords::Family::application).typeableBy(keys);
    EXPECT_EQ(chords.paste.name(), row.paste);
    ASSERT_TRUE(chords.copy);
    EXPECT_EQ(chords.copy->name(), row.copy);
    // Whatever it names, the layout has its keys on a first level.
    EXPECT_TRUE(layout.keycodeTyping(chords.paste.keyCode)) << chords.paste.name();
    EXPECT_TRUE(layout.keycodeTyping(chords.copy->keyCode)) << chords.copy->name();
    (void)events;
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyboardLayoutTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) {
                             return test::rowName(info.param.layout) + (info.param.group ? "_Group" + std::to_string(info.param.group + 1) : "");
                         });

}  // namespace
}  // namespace zd
