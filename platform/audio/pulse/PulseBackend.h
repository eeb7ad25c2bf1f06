#pragma once

// Opens media files on the PulseAudio server named by the usual client configuration
// (PULSE_SERVER, client.conf, the user's runtime directory); never starts a server itself.
// All devices share one mainloop thread and one context, created on the first open and
// replaced by a fresh connection after the server failed.
//
// Threads: GUI thread only (see PulseConnection.h for the mainloop thread's rules).

#include <memory>

#include "platform/audio/AudioDevice.h"

class PulseConnection;

class PulseBackend final : public AudioBackend {
public:
    // Faded: every start and end of sound a command makes is ramped (the player's). None: the
    // same holds and resumes, sample-exact at every seam.
    enum class Ramps { Faded, None };
    explicit PulseBackend(Ramps ramps = Ramps::Faded);
    ~PulseBackend() override;

    std::unique_ptr<AudioDevice> open(const std::string& path, QObject* reportContext,
                                      AudioDeviceListener* listener, std::string& error) override;

private:
    const Ramps m_ramps;
    std::shared_ptr<PulseConnection> m_connection;  // created on the first open
};
