/*
 * Reads KDE's stored text of one key combination into a lower-case keysym and KeyMap flags. Qt's
 * own parser reads the text, which must hold exactly one combination. Its key then becomes a
 * keysym by trying, in order, the keypad table, the F-key range, the named-key table, and finally
 * the Unicode character through xkbcommon. Control, Alt, Shift and Meta map to KeyMap flags.
 */
#include "platform/linux/qt/kde_key_sequence.h"

#include <xkbcommon/xkbcommon.h>

#include <QKeySequence>
#include <QString>

#include "platform/key_map.h"

namespace zd {
namespace {

// The toolkit's keys beyond Unicode that a desktop binds, with their keysyms.
constexpr std::pair<int, uint32_t> kNamedKeys[] = {
    {Qt::Key_Escape, XKB_KEY_Escape},     {Qt::Key_Tab, XKB_KEY_Tab},         {Qt::Key_Backtab, XKB_KEY_ISO_Left_Tab},
    {Qt::Key_Backspace, XKB_KEY_BackSpace}, {Qt::Key_Return, XKB_KEY_Return}, {Qt::Key_Enter, XKB_KEY_KP_Enter},
    {Qt::Key_Insert, XKB_KEY_Insert},     {Qt::Key_Delete, XKB_KEY_Delete},   {Qt::Key_Pause, XKB_KEY_Pause},
    {Qt::Key_Print, XKB_KEY_Print},       {Qt::Key_SysReq, XKB_KEY_Sys_Req}, {Qt::Key_Clear, XKB_KEY_Clear},
    {Qt::Key_Home, XKB_KEY_Home},         {Qt::Key_End, XKB_KEY_End},         {Qt::Key_Left, XKB_KEY_Left},
    {Qt::Key_Up, XKB_KEY_Up},             {Qt::Key_Right, XKB_KEY_Right},     {Qt::Key_Down, XKB_KEY_Down},
    {Qt::Key_PageUp, XKB_KEY_Prior},      {Qt::Key_PageDown, XKB_KEY_Next},   {Qt::Key_Menu, XKB_KEY_Menu},
    {Qt::Key_Help, XKB_KEY_Help},
};

// The keypad's keys of a combination with the keypad modifier ("Num+5").
std::optional<uint32_t> keypadKeysym(int key) {
    // Both digit ranges are contiguous: Qt::Key_5 gives XKB_KEY_KP_0 + 5, which is KP_5.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return XKB_KEY_KP_0 + static_cast<uint32_t>(key - Qt::Key_0);
    switch (key) {
        case Qt::Key_Asterisk: return XKB_KEY_KP_Multiply;
        case Qt::Key_Plus: return XKB_KEY_KP_Add;
        case Qt::Key_Minus: return XKB_KEY_KP_Subtract;
        case Qt::Key_Period: return XKB_KEY_KP_Decimal;
        case Qt::Key_Slash: return XKB_KEY_KP_Divide;
        case Qt::Key_Equal: return XKB_KEY_KP_Equal;
        default: return std::nullopt;
    }
}

std::optional<uint32_t> keysymOf(int key, bool keypad) {
    // The keypad is tried first so that "Num+5" yields KP_5 rather than 5. A key the keypad table
    // lacks falls through to the ordinary mapping.
    if (keypad)
        if (auto keysym = keypadKeysym(key)) return keysym;
    // Both F-key ranges are contiguous: Qt::Key_F12 gives XKB_KEY_F1 + 11, which is F12.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return XKB_KEY_F1 + static_cast<uint32_t>(key - Qt::Key_F1);
    for (const auto& [qtKey, keysym] : kNamedKeys)
        if (qtKey == key) return keysym;
    // Below the toolkit's special keys, a key is the character it types (upper case for letters).
    if (key <= 0 || key >= Qt::Key_Escape) return std::nullopt;
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<uint32_t>(key));
    if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
    // Lowering turns the upper-case letter into the keysym that is stored: "A" becomes a, and "Ö"
    // becomes odiaeresis.
    return xkb_keysym_to_lower(keysym);
}

}  // namespace

std::optional<std::pair<uint32_t, uint64_t>> KdeKeySequence::parse(std::string_view text) {
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    // "none" is matched without regard to case.
    if (string.isEmpty() || string.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return std::nullopt;
    const QKeySequence sequence = QKeySequence::fromString(string, QKeySequence::PortableText);
    // A count other than 1 rejects both an empty parse and a sequence of several combinations.
    if (sequence.count() != 1) return std::nullopt;
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers held = combination.keyboardModifiers();
    const auto keysym = keysymOf(combination.key(), held.testFlag(Qt::KeypadModifier));
    if (!keysym) return std::nullopt;
    // The keypad modifier sets no flag; it only chose the keysym above.
    uint64_t flags = 0;
    if (held.testFlag(Qt::ControlModifier)) flags |= KeyMap::controlFlag;
    if (held.testFlag(Qt::AltModifier)) flags |= KeyMap::optionFlag;
    if (held.testFlag(Qt::ShiftModifier)) flags |= KeyMap::shiftFlag;
    if (held.testFlag(Qt::MetaModifier)) flags |= KeyMap::commandFlag;
    return std::make_pair(*keysym, flags);
}

}  // namespace zd
