#pragma once

#include <optional>

#include "player/CheckpointClock.h"

// A checkpoint clock that moves only when the test moves it, ringing its alarm at the very
// millisecond it is due.
class ManualCheckpointClock final : public CheckpointClock {
public:
    qint64 nowMs() const override { return m_nowMs; }
    void setAlarm(qint64 inMs) override { m_alarmAtMs = m_nowMs + inMs; }
    void cancelAlarm() override { m_alarmAtMs.reset(); }

    // Time left until the alarm; none when no alarm is set.
    std::optional<qint64> alarmInMs() const {
        if (!m_alarmAtMs) return std::nullopt;
        return *m_alarmAtMs - m_nowMs;
    }
    // Moves the clock on by `ms`, which must not pass the alarm; rings it when it is reached.
    void advance(qint64 ms) {
        m_nowMs += ms;
        if (m_alarmAtMs && *m_alarmAtMs <= m_nowMs) {
            m_alarmAtMs.reset();
            ring();
        }
    }

private:
    qint64 m_nowMs = 0;
    std::optional<qint64> m_alarmAtMs;
};
