/*
 * Turns calls on the exported object into signals of ApplicationService, reducing the platform
 * data to one activation token. No result is sent back to the caller beyond the plain reply.
 */
#include "platform/dbus/ApplicationAdaptor.h"

#include "platform/dbus/ApplicationService.h"

namespace {
// Wayland's token where the launcher has one, else X11's startup id (GLib sends both).
QString activationTokenOf(const QVariantMap& platformData) {
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    // A missing key gives an empty string, so absent and empty tokens both fall through to the
    // startup id.
    if (!token.isEmpty()) return token;
    return platformData.value(QStringLiteral("desktop-startup-id")).toString();
}
}  // namespace

ApplicationAdaptor::ApplicationAdaptor(ApplicationService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

void ApplicationAdaptor::Activate(const QVariantMap& platformData) {
    emit m_service->activateRequested(activationTokenOf(platformData));
}

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap& platformData) {
    emit m_service->openRequested(uris, activationTokenOf(platformData));
}
