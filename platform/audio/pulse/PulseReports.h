#pragma once

// Posts one device's reports (ended, failed) to the thread of its report context, never
// inline. A report is dropped when, by the time it would be delivered, the device is gone or
// a later command has changed the device's state (the report described a run that the
// listener has already left), or the report context was destroyed.
//
// Threads and locks: constructed, destroyed and newEpoch() on the GUI thread; post*() on the
// mainloop thread; both with the mainloop lock held, which also guards m_context (nulled,
// under the lock, when the context is destroyed). The gate is read by the delivered lambda
// on the GUI thread and written by the GUI thread, so it needs no lock; it is atomic only
// because the mainloop thread reads the epoch when posting.

#include <pulse/thread-mainloop.h>

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/AudioDevice.h"

class PulseReports {
public:
    PulseReports(int deviceId, pa_threaded_mainloop* mainloop, QObject* context,
                 AudioDeviceListener* listener);
    ~PulseReports();
    PulseReports(const PulseReports&) = delete;
    PulseReports& operator=(const PulseReports&) = delete;

    // A command changed the device's state: reports posted before it are dropped.
    void newEpoch();
    // Nothing is delivered from now on (the device is going away).
    void close();

    void postEnded();
    void postFailed(const std::string& reason);
    // Not tied to a run: delivered whatever commands come meanwhile, unless closed.
    void postVolumeChanged();

private:
    struct Gate {
        std::atomic<bool> open{true};
        std::atomic<uint64_t> epoch{0};
    };
    template <typename Deliver>
    void post(Deliver deliver, bool anyEpoch = false);

    const int m_deviceId;
    pa_threaded_mainloop* const m_mainloop;
    QObject* m_context;
    AudioDeviceListener* const m_listener;
    std::shared_ptr<Gate> m_gate;
    QMetaObject::Connection m_contextWatch;
};
