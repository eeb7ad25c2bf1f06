#include "MediaPlayer.h"

#include <QMetaObject>
#include <limits>

#include "PlayerError.h"

namespace {
const char* const kNoDeviceOpen = "No MCI device open";

int clampToInt(int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}
}  // namespace

TMediaPlayer::TMediaPlayer(AudioBackend& backend, QObject* parent)
    : QObject(parent), m_backend(backend) {}

TMediaPlayer::~TMediaPlayer() = default;

AudioDevice& TMediaPlayer::requireDevice() const {
    if (!m_device) throw PlayerError(kNoDeviceOpen);
    return *m_device;
}

bool TMediaPlayer::takeNotify(bool defaultOn) {
    bool notify = m_notify.value_or(defaultOn);
    m_notify.reset();
    return notify;
}

void TMediaPlayer::postNotify(NotifyKind kind) {
    QMetaObject::invokeMethod(
        this, [this, kind] { emit OnNotify(kind); }, Qt::QueuedConnection);
}

void TMediaPlayer::endPlayRequest(NotifyKind kind) {
    if (!m_playRequestOutstanding) return;
    m_playRequestOutstanding = false;
    postNotify(kind);
}

void TMediaPlayer::Open() {
    bool notify = false;
    if (m_device) {
        // Closing first consumes the pending setting; the open itself then asks for nothing.
        closeDevice();
    } else {
        notify = takeNotify(false);
    }
    std::string error;
    m_device = m_backend.open(m_fileName.toStdString(), this, this, error);
    emit stateChanged();
    if (!m_device) {
        if (notify) postNotify(NotifyKind::Failure);
        throw PlayerError(error.empty() ? QStringLiteral("Unknown error code")
                                        : QString::fromStdString(error));
    }
    if (notify) postNotify(NotifyKind::Successful);
}

void TMediaPlayer::Play() {
    requireDevice();
    startPlaying(takeNotify(true));
    emit stateChanged();
}

void TMediaPlayer::startPlaying(bool notify) {
    AudioDevice& device = *m_device;
    std::optional<int64_t> fromMs;
    if (m_startPosMs) {
        fromMs = *m_startPosMs;
        m_startPosMs.reset();
    } else if (m_autoRewind && device.state() != DeviceState::Playing &&
               device.positionMs() >= device.lengthMs()) {
        fromMs = 0;
    }
    endPlayRequest(NotifyKind::Superseded);

    bool playing;
    if (fromMs) {
        if (device.state() != DeviceState::Stopped) device.stop();
        playing = device.play(fromMs);
    } else if (device.state() == DeviceState::Playing) {
        playing = true;  // already playing on from here
    } else if (device.state() == DeviceState::Paused) {
        playing = device.resume() || device.play(std::nullopt);
    } else {
        playing = device.play(std::nullopt);
    }

    if (!notify) return;
    if (playing) {
        m_playRequestOutstanding = true;
    } else {
        postNotify(NotifyKind::Failure);
    }
}

void TMediaPlayer::Pause() {
    AudioDevice& device = requireDevice();
    switch (device.state()) {
        case DeviceState::Playing: {
            bool notify = takeNotify(false);
            endPlayRequest(NotifyKind::Aborted);
            device.pause();
            if (notify) postNotify(NotifyKind::Successful);
            break;
        }
        case DeviceState::Paused:
            // Resuming; a device that refuses to resume is played instead.
            startPlaying(takeNotify(true));
            break;
        case DeviceState::Stopped:
            return;
    }
    emit stateChanged();
}

void TMediaPlayer::Stop() {
    AudioDevice& device = requireDevice();
    bool notify = takeNotify(false);
    endPlayRequest(NotifyKind::Aborted);
    device.stop();
    if (notify) postNotify(NotifyKind::Successful);
    emit stateChanged();
}

void TMediaPlayer::Rewind() {
    AudioDevice& device = requireDevice();
    endPlayRequest(NotifyKind::Aborted);
    device.seek(0);
    emit stateChanged();
}

void TMediaPlayer::Close() {
    if (!m_device) return;
    closeDevice();
    emit stateChanged();
}

void TMediaPlayer::closeDevice() {
    bool notify = takeNotify(false);
    endPlayRequest(NotifyKind::Aborted);
    m_device.reset();
    if (notify) postNotify(NotifyKind::Successful);
}

TMPModes TMediaPlayer::Mode() const {
    if (!m_device) return mpNotReady;
    switch (m_device->state()) {
        case DeviceState::Playing:
            return mpPlaying;
        case DeviceState::Paused:
            return mpPaused;
        case DeviceState::Stopped:
            break;
    }
    return mpStopped;
}

int TMediaPlayer::Position() const { return m_device ? clampToInt(m_device->positionMs()) : 0; }

int TMediaPlayer::Length() const { return m_device ? clampToInt(m_device->lengthMs()) : 0; }

// A report that was posted before a newer play started on the same device is stale.
bool TMediaPlayer::reportConcernsCurrentPlay(int deviceId) const {
    return deviceId == DeviceID() && m_device->state() != DeviceState::Playing;
}

void TMediaPlayer::deviceEnded(int deviceId) {
    if (!reportConcernsCurrentPlay(deviceId)) return;
    endPlayRequest(NotifyKind::Successful);
    emit stateChanged();
}

void TMediaPlayer::deviceFailed(int deviceId, const QString&) {
    if (!reportConcernsCurrentPlay(deviceId)) return;
    endPlayRequest(NotifyKind::Failure);
    emit stateChanged();
}
