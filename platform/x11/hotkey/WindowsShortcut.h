#pragma once

#include <QtGlobal>
#include <optional>

// A shortcut as the rest of the program stores it (Windows style): low byte = virtual-key
// code, 0x2000 = Shift, 0x4000 = Ctrl, 0x8000 = Alt.
inline constexpr int kCtrlF3Shortcut = 0x4000 | 0x72;  // Ctrl + VK_F3

struct HotKeyChord {
    quint32 keysym = 0;  // X keysym of the key (lower-case for letters)
    bool shift = false;
    bool control = false;
    bool alt = false;
};

// nullopt for 0 and for keys without an X counterpart here.
std::optional<HotKeyChord> chordFromWindowsShortcut(int shortcut);
