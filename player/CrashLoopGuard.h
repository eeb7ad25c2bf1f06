#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class TMediaPlayer;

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

// One start's mark and its timing: the mark stays while the restored file plays or is paused
// before kMarkHeldMs of play, and goes at once when anything else happens (another file, the
// end, a stop) or at the real close. Times are the checkpoints' clock's (CheckpointClock).
// GUI thread only.
class CrashLoopGuard {
public:
    // A restored file that played this long did not kill the start that played it.
    static constexpr int kMarkHeldMs = 5000;

    // At start-up, before the restore. True when the last start died starting its restored
    // file; the mark is taken away then: this start plays nothing by itself, so it cannot loop.
    bool holdBackRestoredPlay();
    // Just before the start plays its restored file: a file that kills the player inside the
    // play leaves the mark.
    void markRestoredPlay(const TMediaPlayer& player);
    // After every change of the player and at the due time: takes the mark away once the
    // restored file is no longer starting.
    void follow(const TMediaPlayer& player, qint64 nowMs);
    // Play time left until the mark goes; none without a mark.
    std::optional<qint64> dueInMs() const;
    // The real close: no mark stays.
    void end();

private:
    void takeMarkAway();

    // The device of the marked restored file (0: no mark), the playback it had before the
    // current stretch, and when that stretch began while it plays.
    int m_markedDevice = 0;
    qint64 m_playedMs = 0;
    std::optional<qint64> m_playingSinceMs;
};
