#include "platform/x11/hotkey/X11GlobalHotKey.h"

#include <QCoreApplication>
#include <cstdlib>
#include <memory>

#include "platform/x11/XcbHandles.h"
#include "platform/x11/hotkey/X11KeyGrab.h"

X11GlobalHotKey::X11GlobalHotKey(QObject* parent) : QObject(parent) {}

X11GlobalHotKey::~X11GlobalHotKey() {
    release();
    watchMappings(false);
}

void X11GlobalHotKey::setHotKey(int shortcut) {
    if (shortcut == m_shortcut) return;
    m_shortcut = shortcut;
    if (m_active) {
        release();
        grab();
    }
}

bool X11GlobalHotKey::setActive(bool on) {
    m_active = on;
    if (!on) {
        release();
        watchMappings(false);
    } else if (!m_grab) {
        grab();
    }
    return isRegistered();
}

bool X11GlobalHotKey::isRegistered() const { return m_grab != nullptr; }

void X11GlobalHotKey::grab() {
    const auto chord = chordFromWindowsShortcut(m_shortcut);
    xcb_connection_t* connection = qtXcbConnection();
    if (!chord || !connection) return;
    watchMappings(true);
    m_grab = X11KeyGrab::take(connection, *chord);
}

void X11GlobalHotKey::release() {
    if (!m_grab) return;
    // Once the application is gone its connection is closing; the server frees the grabs.
    if (qtXcbConnection() != m_grab->connection()) m_grab->forget();
    m_grab.reset();
}

// The filter sees our key presses and the keymap's changes; it stays while active, even
// when the key could not be grabbed, so that a new keymap gets its chance.
void X11GlobalHotKey::watchMappings(bool on) {
    if (on == m_filtering) return;
    auto* app = QCoreApplication::instance();
    if (!app) return;
    m_filtering = on;
    if (!on) {
        app->removeNativeEventFilter(this);
        return;
    }
    // Qt listens to XKB, and a client that does gets XKB's notifications of a new keymap
    // instead of the core MappingNotify.
    xcb_connection_t* connection = qtXcbConnection();
    static const char name[] = "XKEYBOARD";
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> xkb(
        xcb_query_extension_reply(connection,
                                  xcb_query_extension(connection, sizeof name - 1, name), nullptr),
        &std::free);
    m_xkbFirstEvent = xkb && xkb->present ? xkb->first_event : 0;
    app->installNativeEventFilter(this);
}

bool X11GlobalHotKey::isMappingChange(const void* message) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & ~0x80;
    if (type == XCB_MAPPING_NOTIFY) {
        const auto* mapping = static_cast<const xcb_mapping_notify_event_t*>(message);
        return mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER;
    }
    // XKB's events share one code; their own type is the second byte: 0 NewKeyboardNotify,
    // 1 MapNotify.
    return m_xkbFirstEvent != 0 && type == m_xkbFirstEvent && event->pad0 <= 1;
}

// One change comes as a burst of events: the grab is taken again once, after them.
void X11GlobalHotKey::takeAgain() {
    m_takeAgainPending = false;
    if (!m_active) return;
    release();
    grab();
}

bool X11GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message,
                                        qintptr* result) {
    Q_UNUSED(result);
    if (!m_active || eventType != "xcb_generic_event_t") return false;
    if (isMappingChange(message)) {
        if (!m_takeAgainPending) {
            m_takeAgainPending = true;
            QMetaObject::invokeMethod(this, &X11GlobalHotKey::takeAgain, Qt::QueuedConnection);
        }
        return false;  // Qt needs it too
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (!m_grab || (event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    if (!m_grab->matches(*reinterpret_cast<const xcb_key_press_event_t*>(event))) return false;
    QMetaObject::invokeMethod(this, &X11GlobalHotKey::hotKeyPressed, Qt::QueuedConnection);
    return true;  // ours, like a Windows hot key: no widget sees it as well
}
