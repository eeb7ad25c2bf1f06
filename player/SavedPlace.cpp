/*
 * Takes the place from the player's public getters; a paused player is stored as not playing.
 */
#include "player/SavedPlace.h"

#include "player/MediaPlayer.h"

SavedPlace placeOf(const TMediaPlayer& player) {
    SavedPlace place;
    place.file = player.FileName();
    place.positionMs = player.listenerPosition();
    place.playing = player.Mode() == mpPlaying;
    return place;
}
