#include "PulseTestKit.h"

#include <QCoreApplication>
#include <cstdlib>
#include <thread>

void ReportLog::deviceEnded(int deviceId) {
    ++ended;
    deviceIds.push_back(deviceId);
    lastReportAt = Clock::now();
}

void ReportLog::deviceFailed(int deviceId, const QString& reason) {
    ++failed;
    deviceIds.push_back(deviceId);
    lastReason = reason;
    lastReportAt = Clock::now();
}

void ReportLog::clear() {
    ended = failed = 0;
    deviceIds.clear();
    lastReason.clear();
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

void spinFor(int ms) {
    spinUntil([] { return false; }, ms);
}

std::string fixture(const char* name) { return fixturePath(name).toStdString(); }

testing::AssertionResult havePulseServer() {
    if (std::getenv("PULSE_SERVER")) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "PULSE_SERVER is not set: run the tests under scripts/with-test-servers "
              "(make test), which starts the private sound server";
}
