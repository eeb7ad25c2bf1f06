#pragma once

// The player on the session bus as an MPRIS2 media player: org.mpris.MediaPlayer2.<name>
// (a second copy takes <name>.instance<pid>) serving /org/mpris/MediaPlayer2.
//
// It only shows state and reports intent: the application publishes what the player is
// doing and answers the request signals with its own commands. Property changes go out as
// org.freedesktop.DBus.Properties.PropertiesChanged when publish() sees a difference, so the
// bus is quiet while nothing changes. Position is read through the position source when a
// client asks; jumps are announced with announceSeek().
// GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

#include "platform/dbus/MprisState.h"

class MprisService : public QObject {
    Q_OBJECT

public:
    struct Identity {
        QString busName;        // the part after org.mpris.MediaPlayer2.
        QString identity;       // shown by the desktop
        QString desktopEntry;   // the desktop entry's id, without .desktop
        QStringList mimeTypes;  // of the local files it opens (the only scheme: file)
    };

    explicit MprisService(Identity identity, QObject* parent = nullptr);
    ~MprisService() override;

    // Registers on the session bus. False, silently, when there is none.
    bool registerOnSessionBus();
    // The bus name owned, empty when not registered.
    QString serviceName() const { return m_serviceName; }

    // The position in microseconds, read when a client asks for it.
    void setPositionSource(std::function<qint64()> source) { m_positionUs = std::move(source); }
    void publish(const MprisState& state);
    void announceSeek(qint64 positionUs);

    // Read by the adaptors.
    const Identity& identity() const { return m_identity; }
    const MprisState& state() const { return m_state; }
    qint64 positionUs() const { return m_positionUs ? m_positionUs() : 0; }
    QVariantMap metadata() const;
    QString playbackStatus() const;

signals:
    void raiseRequested();
    void quitRequested();
    void playPauseRequested();
    void playRequested();
    void pauseRequested();
    void stopRequested();
    void seekRequested(qint64 offsetUs);
    void setPositionRequested(const QString& trackId, qint64 positionUs);
    void volumeRequested(double volume);
    void openUriRequested(const QString& uri);
    // Emitted by the player adaptor; relayed to the bus as the Seeked signal.
    void seeked(qint64 positionUs);

private:
    void sendChanged(const QVariantMap& changed);

    Identity m_identity;
    MprisState m_state;
    std::function<qint64()> m_positionUs;
    QString m_serviceName;
};
