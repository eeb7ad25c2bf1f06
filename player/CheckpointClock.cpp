/*
 * Runs the checkpoint alarm on a single-shot QTimer, whose timeout calls ring().
 */
#include "player/CheckpointClock.h"

#include <algorithm>
#include <limits>

SteadyCheckpointClock::SteadyCheckpointClock(QObject* parent) : QObject(parent), m_timer(this) {
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);  // a coarse one may be 5 % late
    connect(&m_timer, &QTimer::timeout, this, [this] { ring(); });
}

void SteadyCheckpointClock::setAlarm(qint64 inMs) {
    // Zero or less becomes 1 ms, and a wait beyond int's range is cut to its maximum.
    m_timer.start(static_cast<int>(std::clamp<qint64>(inMs, 1, std::numeric_limits<int>::max())));
}
