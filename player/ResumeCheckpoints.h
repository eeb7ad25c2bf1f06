#pragma once

#include <QObject>
#include <optional>

#include "player/CheckpointClock.h"
#include "player/CheckpointWriter.h"
#include "player/CrashLoopGuard.h"

class TMediaPlayer;

// The start-up's restore, and checkpoints of the resume state while the program runs, so a
// run that dies without a close (a kill, a crash, a power cut) loses little: a checkpoint
// writes exactly what a close at that moment would write, after every command that changes
// the file or the mode (play, pause, resume, change of file, the end of the media) and every
// kEveryMs of playback. The place is taken here and written by CheckpointWriter on its own
// thread, so a slow disk never holds the window up. Its one alarm is set only while playing:
// nothing wakes the program while paused or stopped. A checkpoint that fails is silent; the next
// one tries again.
//
// The same alarm wakes once when the start's restored file has played long enough to take
// the crash mark away (CrashLoopGuard); no write of the settings there, so the half-minute
// rhythm of the writes stays as it is.
//
// GUI thread only.
class ResumeCheckpoints : public QObject {
    Q_OBJECT

public:
    // Checkpoints run from now until end(), on the program's clock or on `clock`.
    explicit ResumeCheckpoints(TMediaPlayer& player, QObject* parent = nullptr);
    ResumeCheckpoints(TMediaPlayer& player, CheckpointClock& clock, QObject* parent = nullptr);

    // Under 30 s of playback lost, with a second to spare for a busy event loop.
    static constexpr int kEveryMs = 29000;

    // The start-up: reopens the saved file at its saved position and plays it when it was
    // playing, unless the last start died starting it (then the file waits as if closed while
    // paused). Returns true when it started playback. Raises "Invalid data type for
    // '<name>'" for a malformed value and the player's own error when the file cannot be
    // opened, each at the step that needs it.
    bool restore();

    // Before a save of the caller's own (a close, a session's checkpoint): drops a checkpoint
    // not yet written and waits for the one being written, so the caller's save is the last
    // write. Checkpoints go on afterwards.
    void settleWrites();

    // The real close: it writes the final state itself, after this; no checkpoint follows, no
    // mark stays.
    void end();

    // Waits until the last checkpoint taken is on disk, for a reader who must see it.
    void waitForWrites();

private:
    void scheduleCheckpoint();
    void alarmRang();
    void checkpoint();
    void rearm();
    void follow() { m_guard.follow(m_player, m_clock->nowMs()); }

    TMediaPlayer& m_player;
    CheckpointClock* m_clock;
    CrashLoopGuard m_guard;
    CheckpointWriter m_writer;
    bool m_scheduled = false;
    bool m_ended = false;
    std::optional<qint64> m_lastCheckpointMs;
};
