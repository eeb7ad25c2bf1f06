#pragma once

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/DeviceReports.h"

class VirtualClockDevice;

// An audio backend whose time moves only when the test says so. Files are declared with
// their length; anything else fails to open with the declared error. Reports pass the same
// gate as the real device's (DeviceReports), and the same commands start a new epoch.
class VirtualClockBackend : public AudioBackend {
public:
    void addFile(const std::string& path, int64_t lengthMs) { m_files[path] = lengthMs; }
    void setOpenError(const std::string& error) { m_openError = error; }
    void setDefaultVolume(int volume) { m_defaultVolume = volume; }

    std::unique_ptr<AudioDevice> open(const std::string& path, QObject* reportContext,
                                      AudioDeviceListener* listener, std::string& error) override;

    // Moves every playing device's clock on; a device reaching its end stops and reports.
    void advance(int64_t ms);
    // The open device, if any (the last one opened and not yet closed).
    VirtualClockDevice* current() const { return m_devices.empty() ? nullptr : m_devices.back(); }
    int openCount() const { return m_openCount; }

private:
    friend class VirtualClockDevice;
    std::map<std::string, int64_t> m_files;
    std::string m_openError = "This file is neither MP3 nor WAV audio.";
    int m_defaultVolume = 1000;
    int m_openCount = 0;
    std::vector<VirtualClockDevice*> m_devices;
};

class VirtualClockDevice : public AudioDevice {
public:
    VirtualClockDevice(VirtualClockBackend& backend, std::string path, int64_t lengthMs,
                       QObject* reportContext, AudioDeviceListener* listener);
    ~VirtualClockDevice() override;

    int64_t lengthMs() const override { return m_lengthMs; }
    int64_t positionMs() const override { return m_positionMs; }
    DeviceState state() const override { return m_state; }
    bool play(std::optional<int64_t> fromMs) override;
    void pause() override;
    bool resume() override;
    void stop() override;
    void seek(int64_t ms) override;
    void setVolume(int volume) override {
        m_volume = volume;
        ++m_setVolumeCalls;
    }
    int volume() const override { return m_volume; }

    void advance(int64_t ms);
    // Stops the device as a dying server would and reports the failure.
    void injectFailure(const QString& reason);
    // The server changes the volume (the desktop's mixer) and reports it.
    void injectServerVolume(int volume);
    int setVolumeCalls() const { return m_setVolumeCalls; }

    const std::string& path() const { return m_path; }
    int playCalls() const { return m_playCalls; }

private:
    VirtualClockBackend& m_backend;
    std::string m_path;
    int64_t m_lengthMs;
    int64_t m_positionMs = 0;
    DeviceState m_state = DeviceState::Stopped;
    int m_volume;
    int m_playCalls = 0;
    int m_setVolumeCalls = 0;
    QObject* m_reportContext;
    DeviceReports m_reports;
};
