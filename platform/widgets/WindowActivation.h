#pragma once

#include <QString>

class QWidget;

// Brings a top-level window back to the front, visible and active, whether it was hidden or
// minimised. On X11 the window manager does what we ask; `activationToken` is then a
// launcher's startup id, whose time the request carries and whose launch it ends. A native Wayland
// client cannot un-minimise itself or take focus: the compositor activates a window only for an
// activation token (xdg_activation_v1), so `activationToken` is passed on when whoever asked had
// one (the portal's Activated, a launcher's XDG_ACTIVATION_TOKEN). Without one, the window is
// mapped anew: compositors show a new window in front, with the focus.
void bringWindowBack(QWidget& window, const QString& activationToken);
