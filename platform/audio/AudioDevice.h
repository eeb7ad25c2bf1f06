#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class DeviceState { Stopped, Playing, Paused };

// Receives a device's reports. Reports are always posted to the thread of the report
// context given at open (the GUI thread) and never delivered inline from a command. A report
// arrives only while its device is open and, but for a volume change, only if no command has
// changed the device's state since it was posted (DeviceReports.h).
class AudioDeviceListener {
public:
    // Playback reached the end of the media; the position is now exactly the length.
    virtual void deviceEnded(int deviceId) = 0;
    // Playback stopped because of a fault (sound server gone or hung, read error).
    // The device is Stopped at the position reached.
    virtual void deviceFailed(int deviceId, const std::string& reason) = 0;
    // The sound server changed the device's volume (the desktop's mixer, or the volume it
    // restored for a new stream); volume() returns the new value.
    virtual void deviceVolumeChanged(int deviceId) = 0;

protected:
    ~AudioDeviceListener() = default;
};

// One open media file on an output. Lifecycle: created open (by AudioBackend::open),
// destroyed to close. All methods are called on the GUI thread only.
class AudioDevice {
public:
    AudioDevice();
    virtual ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Non-zero, unique for the process; the key of findAudioDevice().
    int id() const { return m_id; }

    virtual int64_t lengthMs() const = 0;
    // Milliseconds of audio that reached the listener; frozen while paused or stopped,
    // exactly lengthMs() after the natural end.
    virtual int64_t positionMs() const = 0;
    virtual DeviceState state() const = 0;

    // Starts playing from `fromMs`, or from the current position when empty.
    // Returns false when refused (start beyond the end, no sound server); nothing plays then.
    virtual bool play(std::optional<int64_t> fromMs) = 0;
    // Only called when Playing.
    virtual void pause() = 0;
    // Only called when Paused. Returns false when refused; the device stays Paused then.
    virtual bool resume() = 0;
    // Stops, keeping the position.
    virtual void stop() = 0;
    // Moves the position; the device is Stopped afterwards. Clamped to [0, length].
    virtual void seek(int64_t ms) = 0;

    // 0 (silent) ... 1000 (full, the server's normal volume). volume() is what the server
    // applies: what was set here, or a change made on the server since.
    virtual void setVolume(int volume) = 0;
    virtual int volume() const = 0;

private:
    int m_id;
};

// The open device with this id, or null (id 0 or closed).
AudioDevice* findAudioDevice(int id);

// Opens media files on some output.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Synchronous: validates the file, learns its exact length and prepares the output.
    // On failure returns null and sets `error` to a clear reason. Reports go to `listener`,
    // posted to the thread of `reportContext`; a report whose context is gone is dropped.
    virtual std::unique_ptr<AudioDevice> open(const std::string& path, QObject* reportContext,
                                              AudioDeviceListener* listener,
                                              std::string& error) = 0;
};
