/*
 * Puts the player on the session bus and keeps the state that its two adaptors serve. The
 * application publishes whole states; each is compared with the previous one, and just the
 * differences go out as a PropertiesChanged signal. A non-empty service name marks a completed
 * registration: until then states are stored but nothing is sent.
 */
#include "platform/dbus/MprisService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include "platform/dbus/MprisPlayerAdaptor.h"
#include "platform/dbus/MprisRootAdaptor.h"

namespace {
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
}  // namespace

MprisService::MprisService(Identity identity, QObject* parent)
    : QObject(parent), m_identity(std::move(identity)) {
    // Owned by this object as their parent; ExportAdaptors finds them among its children, so they
    // must exist before registration.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MprisService::~MprisService() {
    // An empty name means that nothing is left on the bus, as a failed registration takes the
    // object back itself.
    if (m_serviceName.isEmpty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(kObjectPath);
}

bool MprisService::registerOnSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The object comes before the name, so that a client reacting to the new name finds something
    // to talk to.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) return false;
    // The name of a copy already running is taken: this one becomes an instance.
    const QString name = kNamePrefix + m_identity.busName;
    // With the bus name "player" and process id 4321 this gives
    // "org.mpris.MediaPlayer2.player.instance4321".
    const QString instance =
        name + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    // The plain name is tried first; the first one the bus grants is kept, for the destructor to
    // release.
    for (const QString& candidate : {name, instance}) {
        if (bus.registerService(candidate)) {
            m_serviceName = candidate;
            return true;
        }
    }
    // Neither name was granted: the object is withdrawn, so a later attempt can register it again.
    bus.unregisterObject(kObjectPath);
    return false;
}

QString MprisService::playbackStatus() const {
    switch (m_state.playback) {
        case MprisPlayback::Playing:
            return QStringLiteral("Playing");
        case MprisPlayback::Paused:
            return QStringLiteral("Paused");
        case MprisPlayback::Stopped:
            break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata() const {
    const MprisTrack& track = m_state.track;
    // A player with nothing open still names a track: clients read an empty map as a failure.
    if (track.trackId.isEmpty())
        return {{QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(
                     QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    // The id must travel as an object path, not as a string, and the length as a 64-bit integer in
    // microseconds.
    QVariantMap map{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track.trackId))},
        {QStringLiteral("mpris:length"), QVariant::fromValue(track.lengthUs)},
        {QStringLiteral("xesam:url"), track.url},
        {QStringLiteral("xesam:title"), track.title},
    };
    // The artist is a list in this metadata format, even for one name. Empty artist and album are
    // left out rather than sent blank.
    if (!track.artist.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{track.artist});
    if (!track.album.isEmpty()) map.insert(QStringLiteral("xesam:album"), track.album);
    return map;
}

void MprisService::publish(const MprisState& state) {
    // The old state is copied before the new one is stored, because playbackStatus() and
    // metadata() below read m_state and must give the new values. If just the volume went from 0.5
    // to 0.8, the map holds the single entry Volume = 0.8.
    const MprisState old = m_state;
    m_state = state;
    QVariantMap changed;
    if (old.playback != state.playback)
        changed.insert(QStringLiteral("PlaybackStatus"), playbackStatus());
    if (old.canPlay != state.canPlay) changed.insert(QStringLiteral("CanPlay"), state.canPlay);
    if (old.canPause != state.canPause) changed.insert(QStringLiteral("CanPause"), state.canPause);
    if (old.canSeek != state.canSeek) changed.insert(QStringLiteral("CanSeek"), state.canSeek);
    if (old.volume != state.volume) changed.insert(QStringLiteral("Volume"), state.volume);
    // Metadata goes out whole when any compared part of the track differs.
    if (!(old.track == state.track)) changed.insert(QStringLiteral("Metadata"), metadata());
    if (!changed.isEmpty()) sendChanged(changed);
}

void MprisService::announceSeek(qint64 positionUs) {
    // Position is not among the properties publish() compares, so a jump has to be announced
    // through this signal.
    if (!m_serviceName.isEmpty()) emit seeked(positionUs);
}

void MprisService::sendChanged(const QVariantMap& changed) {
    if (m_serviceName.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The arguments are fixed by the standard signal: the interface, the changed values, then the
    // names of properties changed without a value, of which there are none here.
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}
