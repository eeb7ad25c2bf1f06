/*
 * Passes the identity given to MprisService on to D-Bus clients, and turns Raise and Quit into
 * signals of that service, leaving the window and the process to whoever is connected.
 */
#include "platform/dbus/MprisRootAdaptor.h"

#include "platform/dbus/MprisService.h"

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

QString MprisRootAdaptor::identity() const { return m_service->identity().identity; }

QString MprisRootAdaptor::desktopEntry() const { return m_service->identity().desktopEntry; }

QStringList MprisRootAdaptor::supportedMimeTypes() const { return m_service->identity().mimeTypes; }

void MprisRootAdaptor::Raise() { emit m_service->raiseRequested(); }

void MprisRootAdaptor::Quit() { emit m_service->quitRequested(); }
