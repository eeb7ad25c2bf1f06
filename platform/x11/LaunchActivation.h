#pragma once

// A launch handed to a window that is already mapped, on X11: the launcher gave a startup id
// (DESKTOP_STARTUP_ID, or a hand-over's desktop-startup-id), and waits for its "remove"
// message to end its busy cursor; the id's _TIME<n> is the user's click, which lets a window
// manager that prevents focus stealing give the window the focus. Qt does both only when a
// window is first shown.

#include <xcb/xcb.h>

#include <QByteArray>
#include <cstdint>
#include <optional>

// The launch's time, from the id's "_TIME<n>" suffix; nullopt without a valid one.
std::optional<uint32_t> launchTime(const QByteArray& startupId);

// The startup notification's "remove" text for `startupId`, its value quoted.
QByteArray launchEndMessage(const QByteArray& startupId);

// Asks the window manager to activate `window` at the launch's time (when the id has one) and
// ends the launch. Does nothing without Qt's X11 connection.
void activateForLaunch(xcb_window_t window, const QByteArray& startupId);
