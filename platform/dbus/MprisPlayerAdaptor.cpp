/*
 * Answers property reads from the state held by MprisService and turns method calls into that
 * service's request signals. Nothing is changed here: a new value shows up in reads only once the
 * service's state has it.
 */
#include "platform/dbus/MprisPlayerAdaptor.h"

#include "platform/dbus/MprisService.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {
    // Signal to signal: the service's announcement leaves as the D-Bus signal of this interface.
    connect(service, &MprisService::seeked, this, &MprisPlayerAdaptor::Seeked);
}

QString MprisPlayerAdaptor::playbackStatus() const { return m_service->playbackStatus(); }

QVariantMap MprisPlayerAdaptor::metadata() const { return m_service->metadata(); }

double MprisPlayerAdaptor::volume() const { return m_service->state().volume; }

void MprisPlayerAdaptor::setVolume(double volume) {
    // Clamped before it is passed on: 1.5 becomes 1.0 and -0.2 becomes 0.0.
    emit m_service->volumeRequested(qBound(0.0, volume, 1.0));
}

qlonglong MprisPlayerAdaptor::position() const { return m_service->positionUs(); }

bool MprisPlayerAdaptor::canPlay() const { return m_service->state().canPlay; }

bool MprisPlayerAdaptor::canPause() const { return m_service->state().canPause; }

bool MprisPlayerAdaptor::canSeek() const { return m_service->state().canSeek; }

void MprisPlayerAdaptor::Pause() { emit m_service->pauseRequested(); }

void MprisPlayerAdaptor::PlayPause() { emit m_service->playPauseRequested(); }

void MprisPlayerAdaptor::Stop() { emit m_service->stopRequested(); }

void MprisPlayerAdaptor::Play() { emit m_service->playRequested(); }

// The offset is relative, in microseconds, and may be negative; it is passed on unclamped.
void MprisPlayerAdaptor::Seek(qlonglong offset) { emit m_service->seekRequested(offset); }

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    // The track id goes along so that the receiver can recognise a request meant for an earlier
    // track.
    emit m_service->setPositionRequested(trackId.path(), position);
}

void MprisPlayerAdaptor::OpenUri(const QString& uri) { emit m_service->openUriRequested(uri); }
