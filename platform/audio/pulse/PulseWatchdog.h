#pragma once

// Notices a sound server that stopped answering: a hung (e.g. SIGSTOPped) server sends no
// callback and no error while libpulse's interpolated clock runs on, so only a timer of our
// own can tell. Each tick also runs `onTick` (the device asks for a timing update there, which
// keeps its clock fresh and makes a live server answer). Armed only while playing; disarmed
// it costs nothing (no timer exists).
//
// Threads and locks: every method is called with the mainloop lock held (GUI thread or
// mainloop thread); the tick and `onHung` run on the mainloop thread.

#include <functional>

#include "platform/audio/pulse/PulseHandles.h"

class PulseWatchdog {
public:
    PulseWatchdog(pa_mainloop_api* api, pa_usec_t periodUsec, pa_usec_t limitUsec,
                  std::function<void()> onTick, std::function<void()> onHung);

    // Starts ticking; counts as activity.
    void arm();
    void disarm();
    bool armed() const { return m_timer != nullptr; }
    // The server answered (a request, a reply, a timing update).
    void noteActivity();
    pa_usec_t lastActivityUsec() const { return m_lastActivityUsec; }

private:
    static void onTick(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                       void* self);
    void restart();

    pa_mainloop_api* m_api;
    pa_usec_t m_periodUsec;
    pa_usec_t m_limitUsec;
    std::function<void()> m_onTick;
    std::function<void()> m_onHung;
    PulseTimeEventPtr m_timer;
    pa_usec_t m_lastActivityUsec = 0;
};
