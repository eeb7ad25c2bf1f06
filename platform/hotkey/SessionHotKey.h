#pragma once

// The program's hot key on whatever session it runs in. On X11 it is the root-window grab;
// on a Wayland session (native or through XWayland) an X11 grab only sees keys typed into
// X11 windows, so it is never taken there: the key goes through the desktop's
// GlobalShortcuts portal, or is not registered at all. isRegistered() is true only while
// the key really reaches us from anywhere on the desktop.
// Thread rules: create, use and destroy on the GUI thread; hotKeyPressed is emitted there,
// from the event loop.

#include <QObject>

class X11GlobalHotKey;
class PortalGlobalShortcut;

enum class HotKeyRoute { X11Grab, Portal };

// Which route applies: decided from the session type alone.
HotKeyRoute chooseHotKeyRoute();

class SessionHotKey : public QObject {
    Q_OBJECT

public:
    explicit SessionHotKey(QObject* parent = nullptr);
    explicit SessionHotKey(HotKeyRoute route, QObject* parent = nullptr);
    ~SessionHotKey() override;

    // Windows-style shortcut, as X11GlobalHotKey takes it (Ctrl+F3 = 0x4072). On the portal
    // route it is the preferred trigger; the desktop has the last word.
    void setHotKey(int shortcut);
    int hotKey() const { return m_shortcut; }

    // On the X11 route the answer is final; on the portal route the bind completes later
    // and isRegistered() turns true then.
    bool setActive(bool on);
    bool isActive() const { return m_active; }
    bool isRegistered() const;
    HotKeyRoute route() const { return m_route; }

signals:
    void hotKeyPressed();

private:
    void startPortal();

    HotKeyRoute m_route;
    int m_shortcut = 0;
    bool m_active = false;
    X11GlobalHotKey* m_grab = nullptr;
    PortalGlobalShortcut* m_portal = nullptr;
};
