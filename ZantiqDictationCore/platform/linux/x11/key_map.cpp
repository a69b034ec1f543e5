#include "platform/key_map.h"

#include <X11/keysym.h>

#include <array>
#include <string>
#include <utility>

namespace zd {
namespace {

// XF86XK_Fn: XF86keysym.h spells it through a macro it undefines again.
constexpr uint32_t kKeysymFn = 0x10081000 + 0x1D0;

// Stored key code -> unshifted key symbol. Letters and digits follow the stored ANSI layout codes.
constexpr std::pair<uint16_t, uint32_t> kTable[] = {
    {0, XK_a},          {1, XK_s},           {2, XK_d},         {3, XK_f},          {4, XK_h},
    {5, XK_g},          {6, XK_z},           {7, XK_x},         {8, XK_c},          {9, XK_v},
    {11, XK_b},         {12, XK_q},          {13, XK_w},        {14, XK_e},         {15, XK_r},
    {16, XK_y},         {17, XK_t},          {18, XK_1},        {19, XK_2},         {20, XK_3},
    {21, XK_4},         {22, XK_6},          {23, XK_5},        {24, XK_equal},     {25, XK_9},
    {26, XK_7},         {27, XK_minus},      {28, XK_8},        {29, XK_0},         {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},          {33, XK_bracketleft}, {34, XK_i},      {35, XK_p},
    {36, XK_Return},    {37, XK_l},          {38, XK_j},        {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},    {44, XK_slash},     {45, XK_n},
    {46, XK_m},         {47, XK_period},     {48, XK_Tab},      {49, XK_space},     {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape},     {54, XK_Super_R},  {55, XK_Super_L},   {56, XK_Shift_L},
    {57, XK_Caps_Lock}, {58, XK_Alt_L},      {59, XK_Control_L}, {60, XK_Shift_R},  {61, XK_Alt_R},
    {KeyMap::keyCodeControlRight, XK_Control_R}, {KeyMap::keyCodeFn, kKeysymFn},     {65, XK_KP_Decimal}, {67, XK_KP_Multiply}, {69, XK_KP_Add},
    {75, XK_KP_Divide}, {76, XK_KP_Enter},   {78, XK_KP_Subtract}, {81, XK_KP_Equal}, {82, XK_KP_0},
    {83, XK_KP_1},      {84, XK_KP_2},       {85, XK_KP_3},     {86, XK_KP_4},      {87, XK_KP_5},
    {88, XK_KP_6},      {89, XK_KP_7},       {91, XK_KP_8},     {92, XK_KP_9},      {96, XK_F5},
    {97, XK_F6},        {98, XK_F7},         {99, XK_F3},       {100, XK_F8},       {101, XK_F9},
    {103, XK_F11},      {109, XK_F10},       {111, XK_F12},     {114, XK_Insert},  {115, XK_Home},
    {116, XK_Prior},    {117, XK_Delete},    {118, XK_F4},      {119, XK_End},      {120, XK_F2},
    {121, XK_Next},     {122, XK_F1},        {123, XK_Left},    {124, XK_Right},    {125, XK_Down},
    {126, XK_Up},
};

// Symbols that mean the same key as a table entry. AltGr (ISO_Level3_Shift, Mode_switch) is none:
// it is no Alt key, it chooses the layout's third level.
constexpr std::pair<uint32_t, uint16_t> kAliases[] = {
    {XK_Meta_L, 55}, {XK_Meta_R, 54}, {XK_ISO_Left_Tab, 48}, {XK_KP_Space, 49},
    {XK_Help, 114},  {XK_Hyper_L, 55}, {XK_Hyper_R, 54},
};

// Keys whose display name is not the character they type: the names printed on PC keys.
constexpr std::pair<uint16_t, const char*> kNames[] = {
    {36, "Enter"},      {48, "Tab"},        {49, "Space"},         {51, "Backspace"}, {53, "Esc"},
    {63, "Right Ctrl"}, {115, "Home"},      {116, "Page Up"},      {117, "Delete"},   {119, "End"},
    {114, "Insert"},    {121, "Page Down"}, {123, "\u2190"},   {124, "\u2192"},       {125, "\u2193"},   {126, "\u2191"},
};

// Modifier flags in display order, with the names of the PC keys that hold them.
constexpr std::pair<uint64_t, const char*> kModifierNames[] = {
    {KeyMap::controlFlag, "Ctrl"}, {KeyMap::shiftFlag, "Shift"}, {KeyMap::optionFlag, "Alt"},
    {KeyMap::commandFlag, "Super"},
};

}  // namespace

std::optional<std::string> KeyMap::keyName(uint16_t keyCode) {
    for (const auto& [code, name] : kNames)
        if (code == keyCode) return std::string(name);
    return std::nullopt;
}

std::string KeyMap::modifierName(uint64_t flag) {
    for (const auto& [bit, name] : kModifierNames)
        if (bit == flag) return name;
    return {};
}

std::string KeyMap::modifierNames(uint64_t flags) {
    std::string names;
    for (const auto& [bit, name] : kModifierNames) {
        if (!(flags & bit)) continue;
        if (!names.empty()) names += "+";
        names += name;
    }
    return names;
}

std::optional<uint16_t> KeyMap::keyCodeForKeysym(uint32_t keysym) {
    // Letters arrive upper-case when the symbol was looked up at a shifted level.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    for (const auto& [code, sym] : kTable)
        if (sym == keysym) return code;
    for (const auto& [sym, code] : kAliases)
        if (sym == keysym) return code;
    return std::nullopt;
}

std::optional<uint32_t> KeyMap::keysymForKeyCode(uint16_t keyCode) {
    for (const auto& [code, sym] : kTable)
        if (code == keyCode) return sym;
    return std::nullopt;
}

uint64_t KeyMap::modifierFlagForKeyCode(uint16_t keyCode) {
    switch (keyCode) {
        case 56: case 60: return shiftFlag;
        case 59: case keyCodeControlRight: return controlFlag;
        case 58: case 61: return optionFlag;
        case 55: case 54: return commandFlag;
        case keyCodeFn: return fnFlag;
        default: return 0;
    }
}

}  // namespace zd
