#include "platform/dbus/ApplicationService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

#include "platform/dbus/ApplicationAdaptor.h"

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.Application");
// A copy that owns the name answers from its event loop, boxes included.
const int kOpenTimeoutMs = 10000;
// An owner that ends between the refusal of the name and the call: ask again, a few times.
const int kAttempts = 3;

QString environmentText(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }
}  // namespace

LaunchTokens launchTokensFromEnvironment() {
    return {environmentText("XDG_ACTIVATION_TOKEN"), environmentText("DESKTOP_STARTUP_ID")};
}

ApplicationService::ApplicationService(QString applicationId, QObject* parent)
    : QObject(parent), m_id(std::move(applicationId)) {
    new ApplicationAdaptor(this);
}

ApplicationService::~ApplicationService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_nameRequested && bus.interface()) bus.interface()->unregisterService(m_id);
    if (m_objectRegistered) bus.unregisterObject(objectPath());
}

// The object path of the application id: dots become slashes, as GLib has it.
QString ApplicationService::objectPath() const {
    QString path = m_id;
    path.replace(u'.', u'/').replace(u'-', u'_');
    return u'/' + path;
}

ApplicationService::Claim ApplicationService::claim(bool queue) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return Claim::Failed;
    // The object is there before the name: a call right after the name was won finds it.
    if (!m_objectRegistered) {
        m_objectRegistered =
            bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors);
        if (!m_objectRegistered) return Claim::Failed;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(m_id,
                                         queue ? QDBusConnectionInterface::QueueService
                                               : QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) return Claim::Failed;
    switch (reply.value()) {
        case QDBusConnectionInterface::ServiceRegistered:
            m_nameRequested = true;
            return Claim::Owner;
        case QDBusConnectionInterface::ServiceQueued:
            m_nameRequested = true;
            return Claim::Queued;
        case QDBusConnectionInterface::ServiceNotRegistered:
            break;
    }
    return Claim::Taken;
}

bool ApplicationService::registerOnSessionBus() { return claim(true) != Claim::Failed; }

ApplicationService::HandOver ApplicationService::handOverOrTakeName(const QStringList& uris,
                                                                    const LaunchTokens& tokens) {
    QVariantMap platformData;
    if (!tokens.activationToken.isEmpty())
        platformData.insert(QStringLiteral("activation-token"), tokens.activationToken);
    if (!tokens.startupId.isEmpty())
        platformData.insert(QStringLiteral("desktop-startup-id"), tokens.startupId);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const Claim claimed = claim(false);
        if (claimed == Claim::Owner || claimed == Claim::Failed) return HandOver::OwnCopy;
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_id, objectPath(), kInterface, QStringLiteral("Open"));
        call << uris << platformData;
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, kOpenTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return HandOver::Done;
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") &&
            reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            m_error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
            return HandOver::NotAnswered;
        }
    }
    // The name changed hands at every try: this start plays its files and waits for the name.
    claim(true);
    return HandOver::OwnCopy;
}
