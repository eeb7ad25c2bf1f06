#pragma once

// One device's reports to its listener (AudioDevice.h), of whatever kind the device is:
// posted to the thread of the report context, never inline. A report is dropped when, by the
// time it would be delivered, the device has closed or a later command has changed the
// device's state (the report described a run that the listener has already left); a volume
// report is tied to no run, and only the close drops it.
//
// Threads: constructed, destroyed, newEpoch() and close() on the GUI thread, which is the
// report context's thread; post*() on any thread, the caller keeping `context` alive for the
// call. The gate is read by the delivered lambda on the GUI thread and written by the GUI
// thread, so it needs no lock; it is atomic only because a post from another thread reads the
// epoch.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/AudioDevice.h"

class DeviceReports {
public:
    DeviceReports(int deviceId, AudioDeviceListener* listener);
    ~DeviceReports();
    DeviceReports(const DeviceReports&) = delete;
    DeviceReports& operator=(const DeviceReports&) = delete;

    // A command changed the device's state: reports posted before it are dropped.
    void newEpoch();
    // Nothing is delivered from now on (the device is going away).
    void close();

    // A null context (or listener) posts nothing.
    void postEnded(QObject* context);
    void postFailed(QObject* context, const std::string& reason);
    // Not tied to a run: delivered whatever commands come meanwhile, unless closed.
    void postVolumeChanged(QObject* context);

private:
    struct Gate {
        std::atomic<bool> open{true};
        std::atomic<uint64_t> epoch{0};
    };
    template <typename Deliver>
    void post(QObject* context, Deliver deliver, bool anyEpoch = false);

    const int m_deviceId;
    AudioDeviceListener* const m_listener;
    // Shared with the posted lambdas, which may outlive the device.
    const std::shared_ptr<Gate> m_gate;
};
