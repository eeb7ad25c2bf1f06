#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class TMediaPlayer;

// Keeps the saved resume state close to the listener's place while the program runs, so a
// run that dies without a close (a kill, a crash, a power cut) loses little: a checkpoint
// writes exactly what a close at that moment would write, after every command that changes
// the file or the mode (play, pause, resume, change of file, the end of the media) and every
// kEveryMs of playback. Its one timer runs only while playing: nothing wakes the program
// while paused or stopped. A checkpoint that fails is silent; the next one tries again.
//
// It also takes the start-up's crash mark (CrashLoopGuard.h) away once the restored file has
// played kMarkHeldMs: the same timer then wakes once at that moment, only to remove the mark
// (no write of the settings there: the half-minute rhythm of the writes stays as it was).
//
// GUI thread only.
class ResumeCheckpoints : public QObject {
    Q_OBJECT

public:
    // Checkpoints run from now until end().
    explicit ResumeCheckpoints(TMediaPlayer& player, QObject* parent = nullptr);

    // Under 30 s of playback lost, with a second to spare for a busy event loop.
    static constexpr int kEveryMs = 29000;
    // A restored file that played this long did not kill the start that played it.
    static constexpr int kMarkHeldMs = 5000;

    // Restores the resume state. When the last start died starting its restored file, the
    // file waits this time instead of playing; else a restored file that plays is marked
    // until it has played kMarkHeldMs. Returns true when it started playback; raises what
    // the restore raises.
    bool restore();

    // The real close: it writes the final state itself; no checkpoint follows, no mark stays.
    void end();

private:
    void scheduleCheckpoint();
    void timerFired();
    void checkpoint();
    void followRestoredStart();
    void rearm();

    TMediaPlayer& m_player;
    QTimer m_timer;
    bool m_scheduled = false;
    bool m_ended = false;
    QElapsedTimer m_sinceCheckpoint;
    // The device of the marked restored file (0: no mark), the playback it had before the
    // current stretch, and that stretch's clock while it plays.
    int m_markedDevice = 0;
    qint64 m_markedPlayedMs = 0;
    QElapsedTimer m_markedPlaying;
};
