#pragma once

// The program's hot key on whatever session it runs in. On X11 it is the root-window grab;
// on a Wayland session (native or through XWayland) an X11 grab only sees keys typed into
// X11 windows, so it is never taken there: the key goes through the desktop's
// GlobalShortcuts portal, or is not registered at all. isRegistered() is true only while
// the key really reaches us from anywhere on the desktop. A portal bind may bring up the
// desktop's shortcut settings or a dialog (Plasma 5.27 opens System Settings at every
// BindShortcuts), so on that route it waits for claim(), when the key is needed.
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

    // On the X11 route the grab is made here and the answer is final; on the portal route
    // it only arms the key for claim().
    bool setActive(bool on);
    bool isActive() const { return m_active; }
    // The key is needed now: on the portal route, while active, the bind starts here
    // (once; a bind that failed is tried again), completes later and isRegistered() turns
    // true then. Nothing to do on the X11 route.
    void claim();
    bool isRegistered() const;
    HotKeyRoute route() const { return m_route; }

    // The activation token of the press being handled (the portal's, so the window may
    // take the focus on Wayland); empty when there is none. Taking it clears it.
    QString takeActivationToken();

signals:
    void hotKeyPressed();

private:
    void startPortal();

    HotKeyRoute m_route;
    int m_shortcut = 0;
    bool m_active = false;
    QString m_activationToken;
    X11GlobalHotKey* m_grab = nullptr;
    PortalGlobalShortcut* m_portal = nullptr;
};
