/*
 * Takes, matches and gives back a passive grab of a key chord. take() reads the keymap to turn the
 * chord into keycodes, a modifier mask and a mask of lock modifiers, then asks the server for each
 * combination on each screen's root. Granted grabs are recorded in the object, whose destructor
 * returns them, so a partial success undoes itself. matches() compares later key presses with the
 * same keycodes and masks, and forget() must come before destruction if the connection is gone.
 */
#include "platform/x11/hotkey/X11KeyGrab.h"

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <initializer_list>

#include "platform/x11/XcbHandles.h"

namespace {

using KeySymbols = std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)>;

// Shift, Lock, Control, Mod1..Mod5; the higher bits of a key event's state are buttons
// and, with XKB, the keyboard group.
constexpr uint16_t kKeyModifierBits = 0xFF;

// Several keys may carry the same keysym, so the result can hold more than one code. The library's
// list ends with XCB_NO_SYMBOL and is null when no key has the symbol, which gives an empty
// vector.
std::vector<xcb_keycode_t> keycodesFor(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> codes;
    XcbPtr<xcb_keycode_t> list(xcb_key_symbols_get_keycode(symbols, keysym));
    for (const xcb_keycode_t* code = list.get(); code && *code != XCB_NO_SYMBOL; ++code)
        codes.push_back(*code);
    return codes;
}

// The modifier bit (Mod1..Mod5, ...) one of these keys is mapped to, or 0.
uint16_t modifierHolding(const xcb_get_modifier_mapping_reply_t* map, xcb_key_symbols_t* symbols,
                         std::initializer_list<xcb_keysym_t> keysyms) {
    // Without the server's mapping no modifier is known: take() then assumes Mod1 for Alt and
    // leaves Num and Scroll Lock out.
    if (!map) return 0;
    std::vector<xcb_keycode_t> wanted;
    for (xcb_keysym_t keysym : keysyms) {
        const auto codes = keycodesFor(symbols, keysym);
        wanted.insert(wanted.end(), codes.begin(), codes.end());
    }
    const xcb_keycode_t* slots = xcb_get_modifier_mapping_keycodes(map);
    const int perModifier = map->keycodes_per_modifier;
    // The table has eight rows of perModifier codes, in the order of the modifier bits. A Num Lock
    // key found in row 4 gives 1 << 4, which is Mod2.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = slots[modifier * perModifier + i];
            if (code != XCB_NO_SYMBOL &&
                std::find(wanted.begin(), wanted.end(), code) != wanted.end())
                return uint16_t(1u << modifier);
        }
    }
    return 0;
}

}  // namespace

X11KeyGrab::X11KeyGrab(xcb_connection_t* connection, std::vector<xcb_keycode_t> keycodes,
                       uint16_t modifiers, uint16_t lockMask)
    : m_connection(connection),
      m_keycodes(std::move(keycodes)),
      m_modifiers(modifiers),
      m_lockMask(lockMask) {}

X11KeyGrab::~X11KeyGrab() {
    if (m_connection) release(m_connection, m_grabs);
}

std::unique_ptr<X11KeyGrab> X11KeyGrab::take(xcb_connection_t* connection,
                                             const HotKeyChord& chord) {
    if (!connection || xcb_connection_has_error(connection)) return nullptr;
    KeySymbols symbols(xcb_key_symbols_alloc(connection), &xcb_key_symbols_free);
    if (!symbols) return nullptr;
    const auto keycodes = keycodesFor(symbols.get(), chord.keysym);
    if (keycodes.empty()) return nullptr;

    XcbPtr<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    uint16_t altBit = modifierHolding(map.get(), symbols.get(), {XK_Alt_L, XK_Alt_R});
    if (altBit == 0) altBit = XCB_MOD_MASK_1;

    uint16_t modifiers = 0;
    if (chord.shift) modifiers |= XCB_MOD_MASK_SHIFT;
    if (chord.control) modifiers |= XCB_MOD_MASK_CONTROL;
    if (chord.alt) modifiers |= altBit;

    // A lock mapped onto one of the chord's own modifiers (odd keymaps) cannot be ignored.
    std::vector<uint16_t> locks;
    for (uint16_t lock :
         {uint16_t(XCB_MOD_MASK_LOCK), modifierHolding(map.get(), symbols.get(), {XK_Num_Lock}),
          modifierHolding(map.get(), symbols.get(), {XK_Scroll_Lock})}) {
        // 0 means no modifier holds that lock key. A repeated bit, as when Num and Scroll Lock
        // share a modifier, would only send the same grabs twice.
        if (lock != 0 && (lock & modifiers) == 0 &&
            std::find(locks.begin(), locks.end(), lock) == locks.end())
            locks.push_back(lock);
    }
    uint16_t lockMask = 0;
    for (uint16_t lock : locks) lockMask |= lock;

    std::unique_ptr<X11KeyGrab> grab(new X11KeyGrab(connection, keycodes, modifiers, lockMask));

    // Send every grab first, then collect the answers: one round trip in all.
    struct Pending {
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    std::vector<Pending> pending;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem;
         xcb_screen_next(&roots)) {
        for (xcb_keycode_t keycode : keycodes) {
            // Each bit of subset lights one lock. For Control (0x04) with Caps (0x02) and Num Lock
            // on Mod2 (0x10), the four combinations are 0x04, 0x06, 0x14 and 0x16.
            for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
                uint16_t combination = modifiers;
                for (size_t i = 0; i < locks.size(); ++i) {
                    if (subset & (1u << i)) combination |= locks[i];
                }
                const xcb_window_t root = roots.data->root;
                pending.push_back({{root, keycode, combination},
                                   xcb_grab_key_checked(connection, 1, root, combination, keycode,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
            }
        }
    }
    bool allTaken = true;
    // The loop goes on after a refusal, since a grab granted later must be recorded too, or the
    // destructor would leave it held.
    for (const auto& request : pending) {
        // A checked request's error comes back here, never through Qt's event queue, so
        // nothing is logged.
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection, request.cookie));
        if (error)
            allTaken = false;
        else
            grab->m_grabs.push_back(request.grab);
    }
    if (!allTaken) return nullptr;  // the destructor hands back the part we did get
    return grab;
}

void X11KeyGrab::release(xcb_connection_t* connection, const std::vector<Grab>& grabs) {
    std::vector<xcb_void_cookie_t> cookies;
    for (const auto& grab : grabs)
        cookies.push_back(
            xcb_ungrab_key_checked(connection, grab.keycode, grab.root, grab.modifiers));
    // Waiting for the answers means the key is free for others once we return.
    for (const auto& cookie : cookies)
        XcbPtr<xcb_generic_error_t>(xcb_request_check(connection, cookie));
}

bool X11KeyGrab::matches(const xcb_key_press_event_t& event) const {
    // For a Control chord, a press while Caps is lit arrives as 0x06 and is reduced to 0x04, a
    // match; Shift held as well leaves 0x05, no match.
    return std::find(m_keycodes.begin(), m_keycodes.end(), event.detail) != m_keycodes.end() &&
           (event.state & kKeyModifierBits & ~m_lockMask) == m_modifiers;
}

// With a null connection the destructor sends nothing to the server.
void X11KeyGrab::forget() {
    m_connection = nullptr;
    m_grabs.clear();
}
