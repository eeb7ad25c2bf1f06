#pragma once

#include <QString>
#include <functional>

class TMediaPlayer;

// The listener's place between runs: the last file, the position reached in it and
// whether it was playing, in $XDG_CONFIG_HOME/<maker's web address>.ini.
// Every save and every restore opens the file afresh; nothing is cached.

QString resumeStateFilePath();

// Writes LastFilePlayed and LastPosEnd (only while the file still exists), then
// PlayingWhenClosed. Raises "Failed to set data for '<name>'" for the first value that
// could not be stored. A location that cannot exist at all saves nothing, silently.
void saveResumeState(const TMediaPlayer& player);

// Reopens the last file at its saved position and plays it when it was playing.
// Returns true when it started playback. Raises "Invalid data type for '<name>'" for a
// malformed value, and the player's own error when the file cannot be opened.
// `mayPlay`, when given, is asked just before playing: false leaves the file waiting, as
// if it had been closed while paused.
bool restoreResumeState(TMediaPlayer& player, const std::function<bool()>& mayPlay = {});
