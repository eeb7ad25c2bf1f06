#pragma once

// Shared pieces of the PulseAudio device tests: a listener that logs reports (they are queued
// to the Qt event loop: wait with EventLoopWait.h), the fixture every device test starts from.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/pulse/PulseBackend.h"
#include "tests/kits/EventLoopWait.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/SignalMatch.h"

using Clock = std::chrono::steady_clock;

class ReportLog : public QObject, public AudioDeviceListener {
public:
    void deviceEnded(int deviceId) override;
    void deviceFailed(int deviceId, const std::string& reason) override;
    void deviceVolumeChanged(int deviceId) override;
    void clear();

    int ended = 0;
    int failed = 0;
    int volumeChanges = 0;
    std::vector<int> deviceIds;
    QString lastReason;
    Clock::time_point lastReportAt;
};

// Fails (not skips) the test when the suite's private sound server is not there.
testing::AssertionResult havePulseServer();

// The base of the device tests: the backends for the whole binary (one connection, like the
// player) and a log of the reports.
class PulseDeviceTest : public testing::Test {
protected:
    // The fixture `name` opened on the backend without ramps (sample-exact at every seam); null,
    // with a failure saying why, if it is not.
    std::unique_ptr<AudioDevice> open(const char* name);
    // The same on a backend that fades every start and end of sound a command makes, as the
    // player's devices do.
    std::unique_ptr<AudioDevice> openFaded(const char* name);

    static PulseBackend m_backend;
    static PulseBackend m_fadedBackend;
    ReportLog m_log;
};
// The suite's sound server is PipeWire (scripts/with-test-servers --sound-server=pipewire).
bool suiteOnPipeWire();

// Our one playback stream as the server's own tools see it (pactl, like a desktop mixer).
struct ServerStream {
    bool found = false;
    int index = -1;
    int sink = -1;          // the index of the sink it plays to
    int volume = -1;        // the player's scale: 0 ... 1000 (the server's 0 ... normal)
    double latencyMs = -1;  // PipeWire's node.latency: the quantum the stream asks for
};
// `server`: empty for PULSE_SERVER.
ServerStream serverStream(const std::string& server = {});
// The latency sink `sink` is configured to run at now (PulseAudio: what its streams asked for,
// within what it allows); -1 if pactl cannot tell.
double sinkConfiguredLatencyMs(int sink, const std::string& server = {});
// As pactl set-sink-input-volume does it; `volume` on the player's scale.
bool setServerVolume(int index, int volume, const std::string& server = {});
