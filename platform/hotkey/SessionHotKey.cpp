/*
 * Feeds one key from two back ends into one hotKeyPressed signal: an X11 grab made at construction
 * and kept for life, or a portal object made afresh for each attempt. m_grab is null on the portal
 * route, and most methods tell the routes apart by that. On the portal route setHotKey() and
 * setActive(true) only store values; claim() starts the bind, and m_portal stays null until then.
 */
#include "platform/hotkey/SessionHotKey.h"

#include <QDBusConnection>
#include <utility>

#include "platform/wayland/PortalGlobalShortcut.h"
#include "platform/x11/hotkey/WindowsShortcut.h"
#include "platform/x11/hotkey/X11GlobalHotKey.h"

namespace {
// The shortcuts format the portal takes: "CTRL+SHIFT+F3".
QString portalTrigger(int shortcut) {
    const auto chord = chordFromWindowsShortcut(shortcut);
    if (!chord) return {};
    QString key;
    constexpr quint32 kF1 = 0xffbe, kF24 = 0xffd5;
    // F keys are numbered from kF1: keysym 0xffc0 gives 0xffc0 - 0xffbe + 1 = 3, so "F3".
    // Printable ASCII keysyms equal their character; any other key yields an empty trigger.
    if (chord->keysym >= kF1 && chord->keysym <= kF24)
        key = QStringLiteral("F%1").arg(chord->keysym - kF1 + 1);
    else if (chord->keysym > 0x20 && chord->keysym < 0x7f)
        key = QChar(char16_t(chord->keysym));
    else
        return {};
    QString trigger;
    if (chord->control) trigger += QStringLiteral("CTRL+");
    if (chord->alt) trigger += QStringLiteral("ALT+");
    if (chord->shift) trigger += QStringLiteral("SHIFT+");
    return trigger + key;
}
}  // namespace

HotKeyRoute chooseHotKeyRoute() {
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    return wayland ? HotKeyRoute::Portal : HotKeyRoute::X11Grab;
}

SessionHotKey::SessionHotKey(QObject* parent) : SessionHotKey(chooseHotKeyRoute(), parent) {}

SessionHotKey::SessionHotKey(HotKeyRoute route, QObject* parent) : QObject(parent), m_route(route) {
    if (m_route == HotKeyRoute::X11Grab) {
        m_grab = new X11GlobalHotKey(this);
        connect(m_grab, &X11GlobalHotKey::hotKeyPressed, this, &SessionHotKey::hotKeyPressed);
    }
}

SessionHotKey::~SessionHotKey() = default;

void SessionHotKey::setHotKey(int shortcut) {
    if (shortcut == m_shortcut) return;
    m_shortcut = shortcut;
    if (m_grab) m_grab->setHotKey(shortcut);
    // The trigger is fixed when the portal object is made, so a running one is replaced; with
    // none, the new key waits for claim().
    if (m_portal) startPortal();
}

bool SessionHotKey::setActive(bool on) {
    m_active = on;
    if (m_grab) return m_grab->setActive(on);
    if (!on) {
        delete m_portal;
        m_portal = nullptr;
    }
    return isRegistered();
}

void SessionHotKey::claim() {
    if (m_route == HotKeyRoute::Portal && m_active && !m_portal) startPortal();
}

QString SessionHotKey::takeActivationToken() { return std::exchange(m_activationToken, {}); }

bool SessionHotKey::isRegistered() const {
    if (m_grab) return m_grab->isRegistered();
    return m_portal && m_portal->isBound();
}

// A new session each time: the portal binds a session's shortcuts once. A session that
// failed is let go, so that the next claim() tries again.
void SessionHotKey::startPortal() {
    delete m_portal;
    // The old object was deleted first so that its Close goes out before a session with the same
    // token is requested.
    m_portal =
        new PortalGlobalShortcut(QDBusConnection::sessionBus(), QStringLiteral("kelto_mp3_player"),
                                 QStringLiteral("show-player"), QStringLiteral("Show the player"),
                                 portalTrigger(m_shortcut), this);
    connect(m_portal, &PortalGlobalShortcut::activated, this, [this](const QString& token) {
        // Stored before the emit, so a slot can take it.
        m_activationToken = token;
        emit hotKeyPressed();
    });
    connect(m_portal, &PortalGlobalShortcut::failed, this, [this, portal = m_portal] {
        if (m_portal == portal) m_portal = nullptr;
        // Deleted later because the portal object is still inside its own emit.
        portal->deleteLater();
    });
    m_portal->bind();
}
