#pragma once

// Shared pieces of the PulseAudio device tests: a listener that logs reports, waiting with
// the Qt event loop running (reports are queued to it), fixture access.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AudioDevice.h"
#include "Fixtures.h"
#include "SignalMatch.h"

using Clock = std::chrono::steady_clock;

class ReportLog : public QObject, public AudioDeviceListener {
public:
    void deviceEnded(int deviceId) override;
    void deviceFailed(int deviceId, const QString& reason) override;
    void deviceVolumeChanged(int deviceId) override;
    void clear();

    int ended = 0;
    int failed = 0;
    int volumeChanges = 0;
    std::vector<int> deviceIds;
    QString lastReason;
    Clock::time_point lastReportAt;
};

// Runs the event loop until `done` or `timeoutMs`; returns done().
bool spinUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for `ms`.
void spinFor(int ms);

std::string fixture(const char* name);

// Fails (not skips) the test when the suite's private sound server is not there.
testing::AssertionResult havePulseServer();
// The suite's sound server is PipeWire (scripts/with-test-servers --sound-server=pipewire).
bool suiteOnPipeWire();

// Our one playback stream as the server's own tools see it (pactl, like a desktop mixer).
struct ServerStream {
    bool found = false;
    int index = -1;
    int volume = -1;        // the player's scale: 0 ... 1000 (the server's 0 ... normal)
    double latencyMs = -1;  // PipeWire's node.latency: the quantum the stream asks for
};
// `server`: empty for PULSE_SERVER.
ServerStream serverStream(const std::string& server = {});
// As pactl set-sink-input-volume does it; `volume` on the player's scale.
bool setServerVolume(int index, int volume, const std::string& server = {});
