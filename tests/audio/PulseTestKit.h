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
    void clear();

    int ended = 0;
    int failed = 0;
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
