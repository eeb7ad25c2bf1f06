/*
 * Logs what a playback device reports and opens fixtures with that log as the listener, on one
 * backend shared by the whole test class.
 */
#include "PulseTestKit.h"

#include <cstdlib>

void ReportLog::deviceEnded(int deviceId) {
    ++ended;
    deviceIds.push_back(deviceId);
    lastReportAt = Clock::now();
}

void ReportLog::deviceFailed(int deviceId, const std::string& reason) {
    ++failed;
    deviceIds.push_back(deviceId);
    lastReason = QString::fromStdString(reason);
    lastReportAt = Clock::now();
}

void ReportLog::clear() {
    ended = failed = 0;
    deviceIds.clear();
    lastReason.clear();
}

testing::AssertionResult havePulseServer() {
    // Only the variable's presence is tested; no connection is tried here.
    if (std::getenv("PULSE_SERVER")) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "PULSE_SERVER is not set: run the tests under scripts/with-test-servers "
              "(make test), which starts the private sound server";
}

PulseBackend PulseDeviceTest::m_backend;

std::unique_ptr<AudioDevice> PulseDeviceTest::open(const char* name) {
    std::string error;
    std::unique_ptr<AudioDevice> device = m_backend.open(fixture(name), &m_log, &m_log, error);
    // A failed open marks the test as failed but does not stop it: the caller gets null and must
    // check before using the device.
    EXPECT_TRUE(device) << name << ": " << error;
    return device;
}
