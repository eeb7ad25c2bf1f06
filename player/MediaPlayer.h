#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "AudioDevice.h"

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

signals:
    void OnNotify(NotifyKind kind);
    // The file, the mode or the course of the position may have changed: emitted directly at
    // the end of every command and when the device stops by itself.
    void stateChanged();

private:
    void deviceEnded(int deviceId) override;
    void deviceFailed(int deviceId, const QString& reason) override;

    bool reportConcernsCurrentPlay(int deviceId) const;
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
