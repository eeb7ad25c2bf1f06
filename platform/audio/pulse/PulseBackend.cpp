/*
 * Fetches the shared connection on the first open and passes it to the devices; the reference kept
 * here holds it alive between one device and the next.
 */
#include "platform/audio/pulse/PulseBackend.h"

#include "platform/audio/pulse/PulseConnection.h"
#include "platform/audio/pulse/PulseDevice.h"

PulseBackend::PulseBackend() = default;
PulseBackend::~PulseBackend() = default;

std::unique_ptr<AudioDevice> PulseBackend::open(const std::string& path, QObject* reportContext,
                                                AudioDeviceListener* listener, std::string& error) {
    if (!m_connection) m_connection = PulseConnection::instance();
    return PulseDevice::open(m_connection, path, reportContext, listener, error);
}
