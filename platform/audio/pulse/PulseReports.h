#pragma once

// Posts one PulseAudio device's reports (ended, failed, volume) through its DeviceReports,
// which drops those whose run is over or whose device is gone; a report is also dropped when
// the report context was destroyed.
//
// Threads and locks: constructed, destroyed and newEpoch() on the GUI thread; post*() on the
// mainloop thread; both with the mainloop lock held, so that a report is posted either before
// a command's new epoch or after it. The lock also guards m_context (nulled, under the lock,
// when the context is destroyed). DeviceReports.h has the gate's own thread rules.

#include <pulse/thread-mainloop.h>

#include <QMetaObject>
#include <QObject>
#include <string>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/DeviceReports.h"

class PulseReports {
public:
    PulseReports(int deviceId, pa_threaded_mainloop* mainloop, QObject* context,
                 AudioDeviceListener* listener);
    ~PulseReports();
    PulseReports(const PulseReports&) = delete;
    PulseReports& operator=(const PulseReports&) = delete;

    // A command changed the device's state: reports posted before it are dropped.
    void newEpoch() { m_reports.newEpoch(); }
    // Nothing is delivered from now on (the device is going away).
    void close() { m_reports.close(); }

    void postEnded() { m_reports.postEnded(m_context); }
    void postFailed(const std::string& reason) { m_reports.postFailed(m_context, reason); }
    // Not tied to a run: delivered whatever commands come meanwhile, unless closed.
    void postVolumeChanged() { m_reports.postVolumeChanged(m_context); }

private:
    pa_threaded_mainloop* const m_mainloop;
    QObject* m_context;
    DeviceReports m_reports;
    QMetaObject::Connection m_contextWatch;
};
