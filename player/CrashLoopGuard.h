#pragma once

#include <QString>

// The mark of a start-up playing the file it restored, kept until that file has played a few
// seconds. Found by the next start, it means the last one died starting that file: the file
// is then restored without playing, so a file that kills the player cannot do so at every
// start. It lives in $XDG_STATE_HOME (default ~/.local/state), apart from the settings,
// whose values keep their meaning. Every failure here is silent: without the mark the
// player only loses this protection.

QString restoredStartMarkPath();

// The last start died while its restored file was starting to play.
bool restoredStartDied();
void markRestoredStartPlaying(const QString& fileName);
void clearRestoredStartMark();
