/*
 * Sets a Motif hints property on a widget's X window, through Qt's own connection.
 */
#include "platform/x11/frame/WindowFrameHints.h"

#include <QWidget>
#include <cstdint>

#include "platform/x11/XcbHandles.h"

namespace {
enum : uint32_t {
    kHintsFunctions = 1u << 0,
    kHintsDecorations = 1u << 1,
    kFuncMove = 1u << 2,
    kFuncMinimize = 1u << 3,
    kFuncMaximize = 1u << 4,
    kFuncClose = 1u << 5,
    kDecorBorder = 1u << 1,
    kDecorTitle = 1u << 3,
    kDecorMenu = 1u << 4,
    kDecorMinimize = 1u << 5,
    kDecorMaximize = 1u << 6,
};
}  // namespace

void allowMaximiseWithoutResize(QWidget* window) {
    xcb_connection_t* connection = qtXcbConnection();
    // A widget without a window handle has no X window yet, and winId() below would create one as
    // a side effect.
    if (!connection || !window->windowHandle()) return;

    static const char name[] = "_MOTIF_WM_HINTS";
    const XcbPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr));
    if (!atom) return;
    // The words are flags, functions, decorations, input mode and status; the first marks only
    // functions and decorations as set, so the two zeros go unread. Leaving out the resize
    // function bit is what refuses resizing.
    const uint32_t hints[5] = {
        kHintsFunctions | kHintsDecorations,
        kFuncMove | kFuncMinimize | kFuncMaximize | kFuncClose,
        kDecorBorder | kDecorTitle | kDecorMenu | kDecorMinimize | kDecorMaximize,
        0,
        0,
    };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window->winId()), atom->atom, atom->atom, 32, 5,
                        hints);
    xcb_flush(connection);
}
