#include "platform/widgets/WindowActivation.h"

#include <QGuiApplication>
#include <QWidget>

#include "platform/x11/LaunchActivation.h"

namespace {
bool nativeWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
}  // namespace

void bringWindowBack(QWidget& window, const QString& activationToken) {
    if (nativeWayland()) {
        // Qt's Wayland plugin hands this token to the compositor at the next activation
        // request and clears it (Qt 6.4 has no public call for it).
        if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
        // Without a token only a new window comes to the front. Qt does not learn that the
        // compositor minimised the window, and may still take it for the focused one (mutter
        // then refuses the token Qt asks for): a shown window is mapped anew.
        if (activationToken.isEmpty() && window.isVisible()) window.hide();
    }
    if (window.isMinimized()) {
        window.showNormal();
    } else {
        window.show();
    }
    window.raise();
    window.activateWindow();
    // Qt asks at the time of our last input event, which a window manager that prevents focus
    // stealing refuses to a window in the background: the launcher's click is newer.
    if (x11() && !activationToken.isEmpty())
        activateForLaunch(static_cast<xcb_window_t>(window.winId()), activationToken.toUtf8());
}
