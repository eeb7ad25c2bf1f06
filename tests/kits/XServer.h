#pragma once

// The test's own connection to the X server in DISPLAY. It only looks: window states, titles,
// places, pixels and the lock keys; input goes through xdotool (XTEST) like a
// user's would.
// Thread rules: one thread; every call is a round trip and returns what the server said then.

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class XServer {
public:
    // Connects to DISPLAY, trying once more after a pause; see connected(). Without a
    // connection every query answers "nothing" (no window, no pixels), never crashes.
    XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool connected() const { return m_connection != nullptr; }
    // Why the connection failed; empty when connected.
    const QString& error() const { return m_error; }

    // A window manager announces itself (_NET_SUPPORTING_WM_CHECK on the root names a window
    // that exists).
    bool windowManagerRunning();

    bool exists(xcb_window_t window);
    bool viewable(xcb_window_t window);
    // ICCCM WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 when the window has none.
    int wmState(xcb_window_t window);
    bool isTransient(xcb_window_t window);  // WM_TRANSIENT_FOR is set
    bool isPopup(xcb_window_t window);      // override-redirect: a menu, a tool tip
    QString title(xcb_window_t window);     // _NET_WM_NAME, else WM_NAME
    QRect geometryOnRoot(xcb_window_t window);
    // The window with the frame its window manager drew around it (_NET_FRAME_EXTENTS);
    // null while the window manager has not said.
    QRect frameOnRoot(xcb_window_t window);
    QSize screenSize();

    // The screen's pixels in `area` (root coordinates) as RGB32; null if the grab failed.
    QImage grab(const QRect& area);

    // The modifier bits (Shift 0x1, Lock 0x2, Ctrl 0x4, Mod2 0x10 ...) the server has now.
    uint16_t modifierState();

private:
    xcb_atom_t atom(const char* name);
    std::optional<QByteArray> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
    xcb_window_t root() const;

    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> m_connection;
    QString m_error;
};
