#pragma once

// The one id the desktop knows the player by (desktop entry, icon, AppStream, MPRIS, the
// sound server), and what the program does with it at start-up.

#include <QString>
#include <QStringList>

// The reverse-DNS application id, e.g. example.kelto.Mp3Player.
QString applicationId();

// The MIME types of the files it opens, as the desktop entry lists them.
QStringList supportedMimeTypes();

// Before any window exists: the desktop entry's name (the Wayland app_id) and the windows'
// icon, from the icon theme with the built-in copy as fallback.
void applyDesktopIdentity();

// An object path naming one opened file for the media controls.
QString trackObjectPath(int deviceId);
