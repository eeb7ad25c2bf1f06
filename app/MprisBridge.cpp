/*
 * Links the window's player with the desktop's media controls in both directions. Player and
 * volume bar signals lead to publish, which builds a whole new state and hands it to the service.
 * Requests from the service come back as calls to the window's handlers, the player's seek or the
 * volume bar. Track details are cached per device id, and the seek requests are checked against
 * that cache.
 */
#include "app/MprisBridge.h"

#include <QFileInfo>
#include <QScrollBar>
#include <QUrl>

#include "app/DesktopIdentity.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "platform/audio/decode/MediaTags.h"
#include "platform/dbus/MprisService.h"
#include "platform/widgets/FramedCommandLinkButton.h"
#include "platform/widgets/WindowActivation.h"
#include "player/MediaPlayer.h"
#include "player/Volume.h"

MprisBridge::MprisBridge(TForm1& form, MprisService& service) : m_form(form), m_service(service) {
    // The published state holds no position; the service asks for it through this callback.
    m_service.setPositionSource([this] { return positionUs(); });
    TMediaPlayer* player = m_form.MP3Player;
    connect(player, &TMediaPlayer::stateChanged, this, &MprisBridge::publish);
    connect(player, &TMediaPlayer::positionJumped, this,
            [this] { m_service.announceSeek(positionUs()); });
    // The window connected ScrollBar1Change to this signal in its constructor, and Qt calls slots
    // in connection order, so publish runs after it.
    connect(m_form.ScrollBar1, &QScrollBar::valueChanged, this, &MprisBridge::publish);
    // The mixer's changes move the bar without its signal (nothing is sent back to the server).
    connect(player, &TMediaPlayer::volumeChanged, this, &MprisBridge::publish);

    // Raise carries no activation token: the window comes back as the compositor allows.
    connect(&service, &MprisService::raiseRequested, &form,
            [&form] { bringWindowBack(form, QString()); });
    // endSession rather than close(): in background mode a close would only hide or minimise the
    // window.
    connect(&service, &MprisService::quitRequested, &form, &TForm1::endSession);
    connect(&service, &MprisService::playPauseRequested, this, &MprisBridge::playPause);
    connect(&service, &MprisService::playRequested, this, &MprisBridge::play);
    connect(&service, &MprisService::pauseRequested, this, &MprisBridge::pause);
    connect(&service, &MprisService::stopRequested, this, &MprisBridge::pause);
    connect(&service, &MprisService::seekRequested, this, &MprisBridge::seekBy);
    connect(&service, &MprisService::setPositionRequested, this, &MprisBridge::setPosition);
    connect(&service, &MprisService::volumeRequested, this, &MprisBridge::setVolume);
    publish();
}

bool MprisBridge::fileOpen() const { return m_form.MP3Player->DeviceID() != 0; }

qint64 MprisBridge::positionUs() const {
    // Milliseconds to microseconds, widened before multiplying: a 32-bit product would overflow
    // after about 35 minutes.
    return fileOpen() ? qint64(m_form.MP3Player->listenerPosition()) * 1000 : 0;
}

MprisState MprisBridge::currentState() {
    TMediaPlayer* player = m_form.MP3Player;
    // publish also runs on each volume change, so the tags are read only when the device id
    // changes. Id 0, no open file, leaves an empty track.
    if (player->DeviceID() != m_trackDeviceId) {
        m_trackDeviceId = player->DeviceID();
        m_track = {};
        if (m_trackDeviceId != 0) {
            const QString path = QFileInfo(player->FileName()).absoluteFilePath();
            const MediaTags tags = readMediaTags(path.toStdString());
            m_track.trackId = trackObjectPath(m_trackDeviceId);
            m_track.lengthUs = qint64(player->Length()) * 1000;
            m_track.url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
            m_track.title = QString::fromStdString(tags.title);
            if (m_track.title.isEmpty()) m_track.title = TForm1::fileNamePart(path);
            m_track.artist = QString::fromStdString(tags.artist);
            m_track.album = QString::fromStdString(tags.album);
        }
    }
    MprisState state;
    switch (player->Mode()) {
        case mpPlaying:
            state.playback = MprisPlayback::Playing;
            break;
        case mpPaused:
            state.playback = MprisPlayback::Paused;
            break;
        default:
            state.playback = MprisPlayback::Stopped;
            break;
    }
    state.canPlay = state.canPause = state.canSeek = fileOpen();
    // What the device plays at; with none, what the bar will give the next one.
    state.volume =
        (fileOpen() ? deviceVolume(player->DeviceID()) : m_form.ScrollBar1->value()) / 1000.0;
    state.track = m_track;
    return state;
}

void MprisBridge::publish() { m_service.publish(currentState()); }

// The requests follow the status the bus shows, whatever the buttons say (a change of file
// plays with Play still enabled), and run the buttons' own handlers, as a click would.
bool MprisBridge::playing() const { return m_form.MP3Player->Mode() == mpPlaying; }

void MprisBridge::playPause() {
    if (playing()) {
        pause();
    } else {
        play();
    }
}

void MprisBridge::play() {
    // A request made through the bus gets the same error box as a click, and does nothing without
    // a file or while already playing.
    if (fileOpen() && !playing()) runGuarded(&m_form, [this] { m_form.Button3Click(); });
}

void MprisBridge::pause() {
    // The playing check matters because Button2 resumes a paused play: a second pause request
    // would otherwise start the music again.
    if (fileOpen() && playing()) runGuarded(&m_form, [this] { m_form.Button2Click(); });
}

void MprisBridge::seekBy(qint64 offsetUs) {
    if (!fileOpen()) return;
    // Clamped before adding: the largest offsets must not wrap round.
    const qint64 fromUs = positionUs();
    // At 10 s of a 60 s track, an offset of -30 s is cut to -10 s and lands on 0; +90 s is cut to
    // +50 s and lands on the end.
    const qint64 targetUs = qBound<qint64>(
        0, fromUs + qBound(-fromUs, offsetUs, m_track.lengthUs - fromUs), m_track.lengthUs);
    m_form.MP3Player->seekTo(int(targetUs / 1000));
}

void MprisBridge::setPosition(const QString& trackId, qint64 positionUs) {
    // A request naming a track other than the cached one is dropped, so it cannot move the file
    // opened since.
    if (!fileOpen() || trackId != m_track.trackId) return;
    // Out of range is ignored here, not clamped as in seekBy.
    if (positionUs < 0 || positionUs > m_track.lengthUs) return;
    m_form.MP3Player->seekTo(int(positionUs / 1000));
}

// Goes through the bar, so a changed value runs the window's own volume handler and then publish.
void MprisBridge::setVolume(double volume) { m_form.ScrollBar1->setValue(qRound(volume * 1000)); }
