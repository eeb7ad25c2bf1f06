#pragma once

// A passive grab of one key chord on every root window of an X connection, taken on every
// key the keymap gives the chord's key symbol, once for each combination of the lock
// modifiers (Caps, Num and Scroll Lock) so that a lit lock key does not disable it. The
// keymap is read when the grab is taken: after a mapping change, take it again.
// Thread rules: GUI thread only. The connection is Qt's; this object never reads events
// itself, it only answers whether a KeyPress the caller saw is the chord.

#include <xcb/xcb.h>

#include <memory>
#include <vector>

#include "platform/x11/hotkey/WindowsShortcut.h"

class X11KeyGrab {
public:
    // All grabs or none: nullptr when the keymap has no key for the chord or when any grab
    // is refused (BadAccess: another client holds that combination). Prints nothing.
    static std::unique_ptr<X11KeyGrab> take(xcb_connection_t* connection, const HotKeyChord& chord);
    ~X11KeyGrab();  // releases every grab, and waits until the server has done so

    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    bool matches(const xcb_key_press_event_t& event) const;
    // The connection is going away with the application; the server drops a closed
    // client's grabs itself, and the handle must not be used any more.
    void forget();

private:
    struct Grab {
        xcb_window_t root;
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    X11KeyGrab(xcb_connection_t* connection, std::vector<xcb_keycode_t> keycodes,
               uint16_t modifiers, uint16_t lockMask);
    static void release(xcb_connection_t* connection, const std::vector<Grab>& grabs);

    xcb_connection_t* m_connection;
    std::vector<xcb_keycode_t> m_keycodes;
    uint16_t m_modifiers;  // the chord's own modifiers
    uint16_t m_lockMask;   // Lock plus the modifiers Num Lock and Scroll Lock are mapped to
    std::vector<Grab> m_grabs;
};
