#pragma once

// What the desktop's media controls see of the player: a plain value the application fills
// in and hands to MprisService::publish().

#include <QString>
#include <QStringList>
#include <QtGlobal>

enum class MprisPlayback { Stopped, Playing, Paused };

// The file in use. An empty trackId means no file is open.
struct MprisTrack {
    QString trackId;  // an object path, new for every file opened
    qint64 lengthUs = 0;
    QString url;  // fully encoded file URI
    QString title;
    QString artist;  // empty when untagged
    QString album;
    bool operator==(const MprisTrack&) const = default;
};

struct MprisState {
    MprisPlayback playback = MprisPlayback::Stopped;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    double volume = 0;  // 0 ... 1
    MprisTrack track;
    bool operator==(const MprisState&) const = default;
};
