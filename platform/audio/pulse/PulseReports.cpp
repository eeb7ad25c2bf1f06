#include "platform/audio/pulse/PulseReports.h"

#include "platform/audio/pulse/PulseHandles.h"

// Lock rules: see PulseReports.h.

PulseReports::PulseReports(int deviceId, pa_threaded_mainloop* mainloop, QObject* context,
                           AudioDeviceListener* listener)
    : m_mainloop(mainloop), m_context(context), m_reports(deviceId, listener) {
    if (m_context) {
        // Direct: runs in ~QObject on the context's thread, before the object is freed, so a
        // post that races with it either completes first or sees the null.
        m_contextWatch = QObject::connect(m_context, &QObject::destroyed, [this] {
            PulseLock lock(m_mainloop);
            m_context = nullptr;
        });
    }
}

PulseReports::~PulseReports() {
    close();
    QObject::disconnect(m_contextWatch);
}
