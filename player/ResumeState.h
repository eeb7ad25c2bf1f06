#pragma once

#include <QString>
#include <optional>

#include "player/SavedPlace.h"

// The resume store: the listener's place between runs, in $XDG_CONFIG_HOME/<maker's web
// address>.ini. Every save and every load opens the file afresh; nothing is cached. The store
// reads and writes values only; what a start does with them is ResumeCheckpoints::restore's.

QString resumeStateFilePath();

// Writes LastFilePlayed and LastPosEnd (only while the file still exists), then
// PlayingWhenClosed. Raises "Failed to set data for '<name>'" for the first value that
// could not be stored. A location that cannot exist at all saves nothing, silently.
void saveResumeState(const SavedPlace& place);

// The stored place, or nothing when no file is stored or the stored one is gone (or is no
// regular file). A value of the wrong type ends the reading: see SavedPlace::malformed.
std::optional<SavedPlace> loadResumeState();

// Raises "Invalid data type for '<name>'" when `value` is the place's malformed one.
void raiseIfMalformed(const SavedPlace& place, SavedPlace::Value value);
