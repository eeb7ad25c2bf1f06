#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "platform/audio/AudioDevice.h"

enum TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

// Why a notification was raised: the command that asked for it completed, a newer
// play replaced it, stop/pause/seek/close cut it short, or the device failed.
enum class NotifyKind { Successful, Superseded, Aborted, Failure };

// The media player the window drives: one file at a time on an audio device.
//
// Notification rules: Open, Close, Stop and pausing ask for a notification only when a
// pending Notify setting is on; Play and resuming ask unless it is pending and off; Rewind
// never asks. Each command except Rewind consumes the pending setting (Close only when a
// device is open). Every request yields exactly one OnNotify, always posted to the event
// queue, never raised inside the command.
//
// GUI thread only. Errors are raised as PlayerError.
class TMediaPlayer : public QObject, private AudioDeviceListener {
    Q_OBJECT

public:
    explicit TMediaPlayer(AudioBackend& backend, QObject* parent = nullptr);
    ~TMediaPlayer() override;

    QString FileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }

    void Open();
    void Play();
    void Pause();
    void Stop();
    void Rewind();
    void Close();
    // Moves to `positionMs` (clamped to the media): a playing device plays on from there, one
    // that is not playing starts there at the next Play. Asks for no notification and ends no
    // play request.
    void seekTo(int positionMs);

    TMPModes Mode() const;
    int Position() const;
    int Length() const;
    int DeviceID() const { return m_device ? m_device->id() : 0; }

    void setStartPos(int positionMs) { m_startPosMs = positionMs; }
    // A start position set and not yet consumed by a Play.
    std::optional<int> pendingStartPos() const { return m_startPosMs; }
    void setNotify(bool on) { m_notify = on; }
    bool AutoRewind() const { return m_autoRewind; }
    void setAutoRewind(bool on) { m_autoRewind = on; }

    // The place the listener is at: a pending start position, else the device's.
    int listenerPosition() const { return m_startPosMs.value_or(Position()); }

signals:
    void OnNotify(NotifyKind kind);
    // Emitted right after anything that may change Mode(), the device or the file: every
    // command, and a device's end or failure.
    void stateChanged();
    // The position moved other than by playing on: a play from a given place, a rewind, a
    // seek.
    void positionJumped();
    // The sound server changed the open device's volume (the desktop's mixer).
    void volumeChanged();

private:
    void deviceEnded(int deviceId) override;
    void deviceFailed(int deviceId, const std::string& reason) override;
    void deviceVolumeChanged(int deviceId) override;

    AudioDevice& requireDevice() const;
    bool takeNotify(bool defaultOn);
    void startPlaying(bool notify);
    void closeDevice();
    void postNotify(NotifyKind kind);
    void endPlayRequest(NotifyKind kind);

    AudioBackend& m_backend;
    std::unique_ptr<AudioDevice> m_device;
    QString m_fileName;
    std::optional<bool> m_notify;
    std::optional<int> m_startPosMs;
    bool m_autoRewind = true;
    // A play or resume that asked to be told when it ends, on the device open now.
    bool m_playRequestOutstanding = false;
};
