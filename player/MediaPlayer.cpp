/*
 * Carries out commands on at most one open audio device and turns their outcomes into queued
 * notifications. Play, and Pause on a paused device, meet in startPlaying, which marks a play
 * request outstanding once the device accepts it. The device's own report, or a later command that
 * replaces the play or cuts it short, ends that request through endPlayRequest. Notify and start
 * position are one-shot settings, held until a command takes them. Commands that need a device
 * check for it first, so their error leaves both settings pending.
 */
#include "player/MediaPlayer.h"

#include <QMetaObject>
#include <algorithm>
#include <limits>

#include "player/PlayerError.h"

namespace {
const char* const kNoDeviceOpen = "No MCI device open";

// Announces a possible change of state when the command ends, also when it ends by an error.
class StateChangeNotice {
public:
    explicit StateChangeNotice(TMediaPlayer* player) : m_player(player) {}
    // Declare the notice before a command's other locals: it is then destroyed last, and slots see
    // the finished state. A directly connected slot must not throw here, as destructors are
    // noexcept.
    ~StateChangeNotice() { emit m_player->stateChanged(); }
    StateChangeNotice(const StateChangeNotice&) = delete;
    StateChangeNotice& operator=(const StateChangeNotice&) = delete;

private:
    TMediaPlayer* m_player;
};

// Saturates instead of wrapping: 3000000000 ms becomes 2147483647.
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

// The setting serves one command: after setNotify(false), the first Play gets false and the next
// one its default, true.
bool TMediaPlayer::takeNotify(bool defaultOn) {
    bool notify = m_notify.value_or(defaultOn);
    m_notify.reset();
    return notify;
}

void TMediaPlayer::postNotify(NotifyKind kind) {
    // With this object as context, Qt drops the queued call if the player is destroyed before it
    // runs.
    QMetaObject::invokeMethod(
        this, [this, kind] { emit OnNotify(kind); }, Qt::QueuedConnection);
}

void TMediaPlayer::endPlayRequest(NotifyKind kind) {
    if (!m_playRequestOutstanding) return;
    // Cleared with the first answer, so a request already superseded or aborted gets no second one
    // when the device later ends.
    m_playRequestOutstanding = false;
    postNotify(kind);
}

void TMediaPlayer::Open() {
    const StateChangeNotice notice(this);
    bool notify = false;
    if (m_device) {
        // Closing first consumes the pending setting; the open itself then asks for nothing.
        closeDevice();
    } else {
        notify = takeNotify(false);
    }
    std::string error;
    // After a failure this is null, since an earlier device was closed above; Mode() then gives
    // mpNotReady.
    m_device = m_backend.open(m_fileName.toStdString(), this, this, error);
    if (!m_device) {
        if (notify) postNotify(NotifyKind::Failure);
        throw PlayerError(error.empty() ? QStringLiteral("Unknown error code")
                                        : QString::fromStdString(error));
    }
    if (notify) postNotify(NotifyKind::Successful);
}

void TMediaPlayer::Play() {
    const StateChangeNotice notice(this);
    requireDevice();
    startPlaying(takeNotify(true));
}

void TMediaPlayer::startPlaying(bool notify) {
    AudioDevice& device = *m_device;
    std::optional<int64_t> fromMs;
    // A set start position wins over auto-rewind and is used up even if the device refuses it.
    // Otherwise a track standing at 4000 of 4000 ms starts again at 0, while one at 2000 plays on.
    if (m_startPosMs) {
        fromMs = *m_startPosMs;
        m_startPosMs.reset();
    } else if (m_autoRewind && device.state() != DeviceState::Playing &&
               device.positionMs() >= device.lengthMs()) {
        fromMs = 0;
    }
    // One flag holds the request, so the old one is answered before the new one sets it.
    endPlayRequest(NotifyKind::Superseded);

    bool playing;
    if (fromMs) {
        if (device.state() != DeviceState::Stopped) device.stop();
        playing = device.play(fromMs);
        emit positionJumped();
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
    const StateChangeNotice notice(this);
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
}

void TMediaPlayer::Stop() {
    const StateChangeNotice notice(this);
    AudioDevice& device = requireDevice();
    bool notify = takeNotify(false);
    endPlayRequest(NotifyKind::Aborted);
    device.stop();
    if (notify) postNotify(NotifyKind::Successful);
}

void TMediaPlayer::Rewind() {
    const StateChangeNotice notice(this);
    AudioDevice& device = requireDevice();
    endPlayRequest(NotifyKind::Aborted);
    device.seek(0);
    emit positionJumped();
}

void TMediaPlayer::seekTo(int positionMs) {
    if (!m_device) return;
    const StateChangeNotice notice(this);
    AudioDevice& device = *m_device;
    // In a 10000 ms file, 12000 becomes 10000 and -5 becomes 0. The result is never above the int
    // passed in, or 0, so the cast below loses nothing.
    const int64_t target = std::clamp<int64_t>(positionMs, 0, device.lengthMs());
    if (device.state() == DeviceState::Playing) {
        device.stop();
        // A play request stays outstanding across the restart and ends here only if the device
        // refuses it.
        if (!device.play(target)) endPlayRequest(NotifyKind::Failure);
    } else {
        m_startPosMs = static_cast<int>(target);
    }
    emit positionJumped();
}

void TMediaPlayer::Close() {
    const StateChangeNotice notice(this);
    if (m_device) closeDevice();
}

void TMediaPlayer::closeDevice() {
    bool notify = takeNotify(false);
    endPlayRequest(NotifyKind::Aborted);
    // A start position not yet used survives the close and applies to the next file played.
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

// No report needs checking here: the device drops those of a closed device (an earlier file)
// and those that a later command made stale (AudioDevice.h), so what arrives is of the open
// device's current run.

void TMediaPlayer::deviceEnded(int) {
    const StateChangeNotice notice(this);
    endPlayRequest(NotifyKind::Successful);
}

void TMediaPlayer::deviceVolumeChanged(int) { emit volumeChanged(); }

void TMediaPlayer::deviceFailed(int, const std::string&) {
    const StateChangeNotice notice(this);
    endPlayRequest(NotifyKind::Failure);
}
