#pragma once

#include <QString>
#include <optional>

class TMediaPlayer;

// The listener's place between runs, as the resume store holds it.
struct SavedPlace {
    // The stored values in the order a start-up needs them.
    enum class Value { LastFilePlayed, LastPosEnd, PlayingWhenClosed };

    QString file;                   // empty: no file stored
    std::optional<int> positionMs;  // none: no position stored
    bool playing = false;
    // The first stored value of the wrong type; reading stopped there, so the values after
    // it are not in the place. Its error is raised where a start-up comes to need it.
    std::optional<Value> malformed;
};

// What a close at this moment stores: the file in use, the listener's position in it (a
// restored one that no Play has used yet included) and whether it is playing.
SavedPlace placeOf(const TMediaPlayer& player);
