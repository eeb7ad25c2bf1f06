#include "platform/audio/pulse/PulseReports.h"

#include "platform/audio/pulse/PulseHandles.h"

// Lock rules: see PulseReports.h.

PulseReports::PulseReports(int deviceId, pa_threaded_mainloop* mainloop, QObject* context,
                           AudioDeviceListener* listener)
    : m_deviceId(deviceId),
      m_mainloop(mainloop),
      m_context(context),
      m_listener(listener),
      m_gate(std::make_shared<Gate>()) {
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

void PulseReports::newEpoch() { m_gate->epoch.fetch_add(1); }

void PulseReports::close() { m_gate->open.store(false); }

template <typename Deliver>
void PulseReports::post(Deliver deliver, bool anyEpoch) {
    if (!m_context || !m_listener) return;
    const std::shared_ptr<Gate> gate = m_gate;
    const uint64_t epoch = gate->epoch.load();
    QMetaObject::invokeMethod(
        m_context,
        [gate, epoch, anyEpoch, deliver, listener = m_listener, id = m_deviceId] {
            if (gate->open.load() && (anyEpoch || gate->epoch.load() == epoch))
                deliver(listener, id);
        },
        Qt::QueuedConnection);
}

void PulseReports::postEnded() {
    post([](AudioDeviceListener* listener, int id) { listener->deviceEnded(id); });
}

void PulseReports::postVolumeChanged() {
    post([](AudioDeviceListener* listener, int id) { listener->deviceVolumeChanged(id); }, true);
}

void PulseReports::postFailed(const std::string& reason) {
    post([reason](AudioDeviceListener* listener, int id) { listener->deviceFailed(id, reason); });
}
