/*
 * Queues a device's end, failure and volume events to a context object's thread, where a lambda
 * hands them to the listener. The three public posts share one template, and newEpoch() and
 * close() only change the gate which that lambda checks on delivery.
 */
#include "platform/audio/DeviceReports.h"

#include <QMetaObject>

// Thread rules: see DeviceReports.h.

DeviceReports::DeviceReports(int deviceId, AudioDeviceListener* listener)
    : m_deviceId(deviceId), m_listener(listener), m_gate(std::make_shared<Gate>()) {}

DeviceReports::~DeviceReports() { close(); }

void DeviceReports::newEpoch() { m_gate->epoch.fetch_add(1); }

void DeviceReports::close() { m_gate->open.store(false); }

template <typename Deliver>
void DeviceReports::post(QObject* context, Deliver deliver, bool anyEpoch) {
    if (!context || !m_listener) return;
    // Read when posting: a report queued at epoch 3 is dropped if newEpoch() has made it 4 by
    // delivery.
    const uint64_t epoch = m_gate->epoch.load();
    // Captures copies and never `this`, which may be destroyed before the lambda runs.
    QMetaObject::invokeMethod(
        context,
        [gate = m_gate, epoch, anyEpoch, deliver, listener = m_listener, id = m_deviceId] {
            if (gate->open.load() && (anyEpoch || gate->epoch.load() == epoch))
                deliver(listener, id);
        },
        Qt::QueuedConnection);
}

void DeviceReports::postEnded(QObject* context) {
    post(context, [](AudioDeviceListener* listener, int id) { listener->deviceEnded(id); });
}

void DeviceReports::postFailed(QObject* context, const std::string& reason) {
    post(context,
         [reason](AudioDeviceListener* listener, int id) { listener->deviceFailed(id, reason); });
}

void DeviceReports::postVolumeChanged(QObject* context) {
    post(
        context, [](AudioDeviceListener* listener, int id) { listener->deviceVolumeChanged(id); },
        true);
}
