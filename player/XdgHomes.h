#pragma once

#include <QString>

// The user's XDG base folders. A relative value is ignored, as the XDG rules say: it would
// put the files under whatever folder the player was started from.
QString xdgConfigHome();  // $XDG_CONFIG_HOME, else ~/.config
QString xdgStateHome();   // $XDG_STATE_HOME, else ~/.local/state (Qt 6.4 has no such location)
