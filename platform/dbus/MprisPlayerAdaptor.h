/*
 * Declares the D-Bus face of the player, which keeps no playback state and reads everything
 * through MprisService. The properties have no NOTIFY signals; the service sends the change
 * messages itself.
 */
#pragma once

// org.mpris.MediaPlayer2.Player: the transport, the volume and what is playing. Every method
// only reports the request; the application decides what it does.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

class MprisService;

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)

public:
    explicit MprisPlayerAdaptor(MprisService* service);

    QString playbackStatus() const;
    // Also serves MinimumRate and MaximumRate, so clients see a range from 1.0 to 1.0, which means
    // the speed is fixed.
    double rate() const { return 1.0; }
    void setRate(double) {}  // one speed only
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    // yes() and no() are getters for the constant capabilities: a property needs a READ function
    // even when its answer never changes.
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    // Empty but present, since the interface requires both methods; CanGoNext and CanGoPrevious
    // answer false to match.
    void Next() {}
    void Previous() {}
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
    void OpenUri(const QString& uri);

signals:
    void Seeked(qlonglong Position);

private:
    // Also the QObject parent, which deletes this adaptor; not owned here.
    MprisService* m_service;
};
