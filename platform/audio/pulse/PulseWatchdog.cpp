/*
 * A timer that re-arms itself on the mainloop and compares the time since the last noted activity
 * with a limit. While the silence is shorter, each tick restarts the timer and runs the tick
 * handler; otherwise the timer is freed and the hung handler runs once.
 */
#include "platform/audio/pulse/PulseWatchdog.h"

#include <utility>

// Lock rules: see PulseWatchdog.h.

PulseWatchdog::PulseWatchdog(pa_mainloop_api* api, pa_usec_t periodUsec, pa_usec_t limitUsec,
                             std::function<void()> onTick, std::function<void()> onHung)
    : m_api(api),
      m_periodUsec(periodUsec),
      m_limitUsec(limitUsec),
      m_onTick(std::move(onTick)),
      m_onHung(std::move(onHung)),
      m_timer(nullptr, PulseTimeEventDeleter{api}) {}

void PulseWatchdog::arm() {
    // Done even when already armed, so an old timestamp cannot count as silence.
    noteActivity();
    if (!m_timer) {
        struct timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, m_periodUsec);
        m_timer.reset(m_api->time_new(m_api, &when, &PulseWatchdog::onTick, this));
    }
}

void PulseWatchdog::disarm() { m_timer.reset(); }

void PulseWatchdog::noteActivity() { m_lastActivityUsec = pa_rtclock_now(); }

void PulseWatchdog::restart() {
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, m_periodUsec);
    m_api->time_restart(m_timer.get(), &when);
}

void PulseWatchdog::onTick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* dog = static_cast<PulseWatchdog*>(self);
    if (pa_rtclock_now() - dog->m_lastActivityUsec < dog->m_limitUsec) {
        // Restarted before the handler runs: the handler may disarm, and a restart after that
        // would pass a null timer.
        dog->restart();
        dog->m_onTick();
        return;
    }
    // Last: the handler may disarm us or destroy the stream that fed us.
    dog->disarm();
    dog->m_onHung();
}
