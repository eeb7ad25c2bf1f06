#include "player/ResumeCheckpoints.h"

#include <QMetaObject>
#include <algorithm>

#include "player/MediaPlayer.h"
#include "player/ResumeState.h"

ResumeCheckpoints::ResumeCheckpoints(TMediaPlayer& player, QObject* parent)
    : ResumeCheckpoints(player, *new SteadyCheckpointClock, parent) {
    // A child, so the window's timers include its one.
    static_cast<SteadyCheckpointClock*>(m_clock)->setParent(this);
}

ResumeCheckpoints::ResumeCheckpoints(TMediaPlayer& player, CheckpointClock& clock, QObject* parent)
    : QObject(parent), m_player(player), m_clock(&clock) {
    m_clock->onAlarm([this] { alarmRang(); });
    connect(&m_player, &TMediaPlayer::stateChanged, this, &ResumeCheckpoints::scheduleCheckpoint);
}

bool ResumeCheckpoints::restore() {
    const bool heldBack = m_guard.holdBackRestoredPlay();
    const std::optional<SavedPlace> place = loadResumeState();
    if (!place) return false;
    raiseIfMalformed(*place, SavedPlace::Value::LastFilePlayed);
    m_player.setFileName(place->file);
    raiseIfMalformed(*place, SavedPlace::Value::LastPosEnd);
    if (place->positionMs) m_player.setStartPos(*place->positionMs);
    m_player.Open();
    raiseIfMalformed(*place, SavedPlace::Value::PlayingWhenClosed);
    if (!place->playing || heldBack) return false;
    m_guard.markRestoredPlay(m_player);
    m_player.Play();
    return true;
}

void ResumeCheckpoints::settleWrites() { m_writer.dropPendingAndWait(); }

void ResumeCheckpoints::end() {
    m_ended = true;
    m_clock->cancelAlarm();
    m_guard.end();
    settleWrites();
}

void ResumeCheckpoints::waitForWrites() { m_writer.waitUntilWritten(); }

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
void ResumeCheckpoints::alarmRang() {
    if (!m_lastCheckpointMs || m_clock->nowMs() - *m_lastCheckpointMs >= kEveryMs) {
        checkpoint();
        return;
    }
    follow();
    rearm();
}

void ResumeCheckpoints::checkpoint() {
    if (m_ended) return;
    m_lastCheckpointMs = m_clock->nowMs();
    // A failure stays on the writer's thread, silent; the close reports one itself.
    m_writer.write(placeOf(m_player));
    follow();
    rearm();
}

void ResumeCheckpoints::rearm() {
    if (m_player.Mode() != mpPlaying) {
        m_clock->cancelAlarm();
        return;
    }
    qint64 dueMs = kEveryMs - (m_lastCheckpointMs ? m_clock->nowMs() - *m_lastCheckpointMs : 0);
    if (const std::optional<qint64> markDue = m_guard.dueInMs()) dueMs = std::min(dueMs, *markDue);
    m_clock->setAlarm(std::max<qint64>(dueMs, 1));
}
