#pragma once

// org.freedesktop.Application: what a launcher, or a later start of the player, asks of the
// copy that owns the application id's name. Every method only reports the request, with the
// activation token of the platform data; the application decides what it does.

#include <QDBusAbstractAdaptor>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class ApplicationService;

class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(ApplicationService* service);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    // The player has no actions.
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

private:
    ApplicationService* m_service;
};
