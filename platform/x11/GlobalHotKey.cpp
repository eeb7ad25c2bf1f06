/*
 * Holds one key grab on Qt's X11 connection and turns its key presses into the hotKeyPressed
 * signal. m_active records what was asked for and m_grab what was obtained: after a failed grab
 * the object stays active but unregistered, and setActive(true) or a changed shortcut tries again.
 * The native event filter is installed only along with a grab.
 */
#include "GlobalHotKey.h"

#include <QCoreApplication>

#include "X11KeyGrab.h"
#include "XcbHandles.h"

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey() { release(); }

void GlobalHotKey::setHotKey(int shortcut) {
    if (shortcut == m_shortcut) return;
    m_shortcut = shortcut;
    if (m_active) {
        release();
        grab();
    }
}

bool GlobalHotKey::setActive(bool on) {
    m_active = on;
    if (!on)
        release();
    else if (!m_grab)
        grab();
    return isRegistered();
}

bool GlobalHotKey::isRegistered() const { return m_grab != nullptr; }

void GlobalHotKey::grab() {
    const auto chord = chordFromWindowsShortcut(m_shortcut);
    xcb_connection_t* connection = qtXcbConnection();
    if (!chord || !connection) return;
    m_grab = X11KeyGrab::take(connection, *chord);
    if (m_grab) QCoreApplication::instance()->installNativeEventFilter(this);
}

void GlobalHotKey::release() {
    if (!m_grab) return;
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    // Once the application is gone its connection is closing; the server frees the grabs.
    if (qtXcbConnection() != m_grab->connection()) m_grab->forget();
    m_grab.reset();
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    Q_UNUSED(result);
    if (!m_grab || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client; the rest is the event type.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    if (!m_grab->matches(*reinterpret_cast<const xcb_key_press_event_t*>(event))) return false;
    // Queued, so receivers run later from the event loop and not in the middle of Qt's native
    // event handling.
    QMetaObject::invokeMethod(this, &GlobalHotKey::hotKeyPressed, Qt::QueuedConnection);
    return true;  // ours, like a Windows hot key: no widget sees it as well
}
