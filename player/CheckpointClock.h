#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// The time the resume checkpoints and the crash-loop mark run on: a monotonic clock and one
// alarm. The program's is SteadyCheckpointClock; tests move a clock of their own.
class CheckpointClock {
public:
    virtual ~CheckpointClock() = default;
    // Milliseconds since some fixed moment; never goes back.
    virtual qint64 nowMs() const = 0;
    // Calls `ring` once, `inMs` from now, in place of an alarm already set.
    virtual void setAlarm(qint64 inMs) = 0;
    virtual void cancelAlarm() = 0;

    void onAlarm(std::function<void()> ring) { m_ring = std::move(ring); }

protected:
    void ring() const {
        if (m_ring) m_ring();
    }

private:
    std::function<void()> m_ring;
};

// A QTimer: it runs only while an alarm is set, so nothing wakes the program otherwise.
// GUI thread only.
class SteadyCheckpointClock final : public QObject, public CheckpointClock {
public:
    explicit SteadyCheckpointClock(QObject* parent = nullptr);
    qint64 nowMs() const override { return m_clock.elapsed(); }
    void setAlarm(qint64 inMs) override;
    void cancelAlarm() override { m_timer.stop(); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
};
