/*
 * Passes each open on to PulseDevice, along with the one connection the backend holds and its
 * fixed ramp choice.
 */
#include "platform/audio/pulse/PulseBackend.h"

#include "platform/audio/pulse/PulseConnection.h"
#include "platform/audio/pulse/PulseDevice.h"

PulseBackend::PulseBackend(Ramps ramps) : m_ramps(ramps) {}
PulseBackend::~PulseBackend() = default;

std::unique_ptr<AudioDevice> PulseBackend::open(const std::string& path, QObject* reportContext,
                                                AudioDeviceListener* listener, std::string& error) {
    // Stays set even when the open below fails, so the next open reuses it.
    if (!m_connection) m_connection = PulseConnection::instance();
    return PulseDevice::open(m_connection, path, m_ramps == Ramps::Faded, reportContext, listener,
                             error);
}
