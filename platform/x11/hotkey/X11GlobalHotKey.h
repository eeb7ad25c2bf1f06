#pragma once

// A system-wide hot key: a passive key grab on the X11 root window, taken on Qt's own xcb
// connection and read back by a native event filter, so it fires whether or not one of our
// windows is shown or focused.
// Thread rules: create, use and destroy on the GUI thread; hotKeyPressed is emitted there,
// from the event loop (queued), so a slot may open a modal dialog.
// A keyboard mapping change (another layout, a remapped key) moves the key: while active,
// the grab is taken again from the new keymap.
// Without X11 (offscreen, Wayland without XWayland) the key is simply never registered.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <memory>

class X11KeyGrab;

class X11GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11GlobalHotKey(QObject* parent = nullptr);
    ~X11GlobalHotKey() override;  // releases the grab

    // Windows-style shortcut (see WindowsShortcut.h; kCtrlF3Shortcut, say). While active the
    // new key is grabbed at once.
    void setHotKey(int shortcut);
    int hotKey() const { return m_shortcut; }

    // Grabs or releases the key; returns isRegistered(). Asking again while active but not
    // registered tries the grab once more.
    bool setActive(bool on);
    bool isActive() const { return m_active; }
    // True only while the server granted the grab: false when another client holds the key,
    // when the key is unknown to the keymap, and without X11.
    bool isRegistered() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void hotKeyPressed();

private:
    void grab();
    void release();
    void watchMappings(bool on);
    bool isMappingChange(const void* event) const;
    void takeAgain();

    int m_shortcut = 0;
    bool m_active = false;
    bool m_filtering = false;
    bool m_takeAgainPending = false;
    uint8_t m_xkbFirstEvent = 0;  // 0: no XKB on the connection
    std::unique_ptr<X11KeyGrab> m_grab;
};
