/*
 * Translates a stored shortcut number into an X key chord. The low byte is looked up first among
 * runs of consecutive codes, then among single keys; the three modifier bits are copied as flags.
 * An unknown key gives no chord at all, whatever its modifiers.
 */
#include "platform/x11/hotkey/WindowsShortcut.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace {

constexpr int kShiftBit = 0x2000;
constexpr int kControlBit = 0x4000;
constexpr int kAltBit = 0x8000;

struct VirtualKeyRange {
    int firstVk;
    int lastVk;
    quint32 firstKeysym;
};

// Ranges whose keysyms run in the same order as the virtual-key codes.
constexpr VirtualKeyRange kRanges[] = {
    {'0', '9', XK_0},
    {'A', 'Z', XK_a},        // the keysym on the unshifted level, as the keymap lists it first
    {0x60, 0x69, XK_KP_0},   // VK_NUMPAD0..9
    {0x70, 0x87, XK_F1},     // VK_F1..VK_F24
    {0x21, 0x22, XK_Prior},  // VK_PRIOR, VK_NEXT
    {0x25, 0x28, XK_Left},   // VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN
};

struct VirtualKey {
    int vk;
    quint32 keysym;
};

constexpr VirtualKey kSingles[] = {
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x0D, XK_Return},
    {0x13, XK_Pause},
    {0x1B, XK_Escape},
    {0x20, XK_space},
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x2C, XK_Print},
    {0x2D, XK_Insert},
    {0x2E, XK_Delete},
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},
};

std::optional<quint32> keysymForVirtualKey(int vk) {
    for (const auto& range : kRanges) {
        // Both ends belong to the range. VK_F3 is 0x72, 2 past 0x70, so it gives XK_F1 + 2, which
        // is XK_F3.
        if (vk >= range.firstVk && vk <= range.lastVk)
            return range.firstKeysym + quint32(vk - range.firstVk);
    }
    for (const auto& single : kSingles) {
        if (single.vk == vk) return single.keysym;
    }
    return std::nullopt;
}

}  // namespace

std::optional<HotKeyChord> chordFromWindowsShortcut(int shortcut) {
    // The mask keeps modifier bits out of the lookup: 0x4072 looks up 0x72 and sets control below.
    // A shortcut of 0 looks up code 0, which neither table holds, so it yields nullopt.
    const auto keysym = keysymForVirtualKey(shortcut & 0xFF);
    if (!keysym) return std::nullopt;
    HotKeyChord chord;
    chord.keysym = *keysym;
    chord.shift = (shortcut & kShiftBit) != 0;
    chord.control = (shortcut & kControlBit) != 0;
    chord.alt = (shortcut & kAltBit) != 0;
    return chord;
}
