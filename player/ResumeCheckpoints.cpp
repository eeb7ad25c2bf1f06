#include "player/ResumeCheckpoints.h"

#include <QMetaObject>
#include <algorithm>

#include "player/CrashLoopGuard.h"
#include "player/MediaPlayer.h"
#include "player/ResumeState.h"

ResumeCheckpoints::ResumeCheckpoints(TMediaPlayer& player, QObject* parent)
    : QObject(parent), m_player(player), m_timer(this) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);  // a coarse one may be 5 % late
    connect(&m_timer, &QTimer::timeout, this, &ResumeCheckpoints::timerFired);
    connect(&m_player, &TMediaPlayer::stateChanged, this, &ResumeCheckpoints::scheduleCheckpoint);
}

bool ResumeCheckpoints::restore() {
    // Taken away first: this start plays nothing by itself, so it cannot loop.
    const bool heldBack = restoredStartDied();
    if (heldBack) clearRestoredStartMark();
    bool marked = false;
    const bool playing = restoreResumeState(m_player, [&] {
        if (heldBack) return false;
        // Before the play: a file that kills the player inside it leaves the mark.
        markRestoredStartPlaying(m_player.FileName());
        marked = true;
        return true;
    });
    if (marked) {
        m_markedDevice = m_player.DeviceID();
        m_markedPlayedMs = 0;
        m_markedPlaying.invalidate();
    }
    return playing;
}

void ResumeCheckpoints::end() {
    m_ended = true;
    m_timer.stop();
    if (m_markedDevice != 0) clearRestoredStartMark();
    m_markedDevice = 0;
}

// A command may change several things at once (a change of file stops, opens and plays):
// one checkpoint after it, once the event loop has it back.
void ResumeCheckpoints::scheduleCheckpoint() {
    if (m_ended || m_scheduled) return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scheduled = false;
            checkpoint();
        },
        Qt::QueuedConnection);
}

// Due for a checkpoint, or only for the mark.
void ResumeCheckpoints::timerFired() {
    if (!m_sinceCheckpoint.isValid() || m_sinceCheckpoint.elapsed() >= kEveryMs) {
        checkpoint();
        return;
    }
    followRestoredStart();
    rearm();
}

void ResumeCheckpoints::checkpoint() {
    if (m_ended) return;
    m_sinceCheckpoint.start();
    try {
        saveResumeState(m_player);
    } catch (...) {
        // Nobody asked for this save: no box over the music. The next checkpoint tries again,
        // and the close reports a failure itself.
    }
    followRestoredStart();
    rearm();
}

// The mark stays while the restored file is playing or paused before kMarkHeldMs of play.
void ResumeCheckpoints::followRestoredStart() {
    if (m_markedDevice == 0) return;
    if (m_markedPlaying.isValid()) {
        m_markedPlayedMs += m_markedPlaying.elapsed();
        m_markedPlaying.invalidate();
    }
    const TMPModes mode = m_player.Mode();
    const bool stillStarting = m_player.DeviceID() == m_markedDevice &&
                               (mode == mpPlaying || mode == mpPaused) &&
                               m_markedPlayedMs < kMarkHeldMs;
    if (!stillStarting) {
        clearRestoredStartMark();
        m_markedDevice = 0;
        return;
    }
    if (mode == mpPlaying) m_markedPlaying.start();
}

void ResumeCheckpoints::rearm() {
    if (m_player.Mode() != mpPlaying) {
        m_timer.stop();
        return;
    }
    qint64 dueMs = kEveryMs - (m_sinceCheckpoint.isValid() ? m_sinceCheckpoint.elapsed() : 0);
    if (m_markedDevice != 0) dueMs = std::min<qint64>(dueMs, kMarkHeldMs - m_markedPlayedMs);
    m_timer.start(static_cast<int>(std::max<qint64>(dueMs, 1)));
}
