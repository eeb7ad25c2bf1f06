#include "platform/wayland/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QList>
#include <QMetaObject>

// One element of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcutEntry)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        return true;
    }();
    (void)done;
}

// The portal sends the session handle as a string; accept an object path as well.
QDBusObjectPath sessionHandle(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>() &&
        value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>();
    return QDBusObjectPath(value.toString());
}

QList<PortalShortcutEntry> shortcutList(const QVariant& value) {
    QList<PortalShortcutEntry> list;
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> list;
    return list;
}
}  // namespace

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QString id, QString description,
                                           QString preferredTrigger, QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_id(std::move(id)),
      m_description(std::move(description)),
      m_preferredTrigger(std::move(preferredTrigger)) {
    registerTypes();
    auto* watcher =
        new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &PortalGlobalShortcut::onPortalGone);
}

PortalGlobalShortcut::~PortalGlobalShortcut() { unbind(); }

QString PortalGlobalShortcut::nextToken() { return QStringLiteral("kelto%1").arg(++m_tokens); }

QString PortalGlobalShortcut::requestPath(const QString& token) const {
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kObjectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool PortalGlobalShortcut::listenForResponse(const QString& path, const char* slot) {
    stopListening();
    if (!m_bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this, slot))
        return false;
    m_requestPath = path;
    m_responseSlot = slot;
    return true;
}

void PortalGlobalShortcut::stopListening() {
    if (m_requestPath.isEmpty()) return;
    m_bus.disconnect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                     m_responseSlot);
    m_requestPath.clear();
    m_responseSlot = nullptr;
}

// The call's reply names the Request object; an older portal may pick another path than the
// one derived from our token, then the answer comes there.
void PortalGlobalShortcut::watchRequest(QDBusPendingCallWatcher* watcher,
                                        const QString& expectedPath, const char* slot) {
    const Step step = m_step;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, expectedPath, slot, step] {
                watcher->deleteLater();
                if (m_step != step) return;
                QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (reply.isError()) {
                    fail();
                    return;
                }
                const QString path = reply.value().path();
                if (path != expectedPath && !listenForResponse(path, slot)) fail();
            });
}

void PortalGlobalShortcut::bind() {
    if (m_step != Step::Idle) return;
    if (!m_bus.isConnected()) {
        QMetaObject::invokeMethod(this, &PortalGlobalShortcut::failed, Qt::QueuedConnection);
        return;
    }
    m_step = Step::CreatingSession;
    const QString token = nextToken();
    const QString path = requestPath(token);
    if (!listenForResponse(path, SLOT(onSessionResponse(uint, QVariantMap)))) {
        QMetaObject::invokeMethod(this, &PortalGlobalShortcut::fail, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, "CreateSession");
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), nextToken()}};
    watchRequest(new QDBusPendingCallWatcher(m_bus.asyncCall(call), this), path,
                 SLOT(onSessionResponse(uint, QVariantMap)));
}

void PortalGlobalShortcut::onSessionResponse(uint response, const QVariantMap& results) {
    stopListening();
    if (m_step != Step::CreatingSession) return;
    m_session = sessionHandle(results.value(QStringLiteral("session_handle")));
    if (response != 0 || m_session.path().isEmpty()) {
        m_session = QDBusObjectPath();
        fail();
        return;
    }
    m_bus.connect(kService, kObjectPath, kInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kService, m_session.path(), kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(onPortalGone()));
    bindShortcut();
}

void PortalGlobalShortcut::bindShortcut() {
    m_step = Step::Binding;
    const QString token = nextToken();
    const QString path = requestPath(token);
    if (!listenForResponse(path, SLOT(onBindResponse(uint, QVariantMap)))) {
        fail();
        return;
    }
    QVariantMap properties{{QStringLiteral("description"), m_description}};
    if (!m_preferredTrigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), m_preferredTrigger);
    const QList<PortalShortcutEntry> shortcuts{{m_id, properties}};
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, "BindShortcuts");
    call << QVariant::fromValue(m_session) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    watchRequest(new QDBusPendingCallWatcher(m_bus.asyncCall(call), this), path,
                 SLOT(onBindResponse(uint, QVariantMap)));
}

void PortalGlobalShortcut::onBindResponse(uint response, const QVariantMap& results) {
    stopListening();
    if (m_step != Step::Binding) return;
    bool ours = false;
    for (const PortalShortcutEntry& entry :
         shortcutList(results.value(QStringLiteral("shortcuts"))))
        ours = ours || entry.id == m_id;
    if (response != 0 || !ours) {
        fail();
        return;
    }
    m_step = Step::Bound;
    m_bound = true;
    emit bound();
}

void PortalGlobalShortcut::onActivated(const QDBusObjectPath& session, const QString& shortcutId,
                                       qulonglong timestamp, const QVariantMap& options) {
    Q_UNUSED(timestamp);
    Q_UNUSED(options);
    if (m_step == Step::Bound && session == m_session && shortcutId == m_id) emit activated();
}

// The portal left the bus or closed our session: nothing is bound any more.
void PortalGlobalShortcut::onPortalGone() {
    if (m_step == Step::Idle) return;
    endSession(false);
    emit failed();
}

void PortalGlobalShortcut::fail() {
    unbind();
    emit failed();
}

void PortalGlobalShortcut::unbind() { endSession(true); }

void PortalGlobalShortcut::endSession(bool closeOnPortal) {
    stopListening();
    if (!m_session.path().isEmpty()) {
        m_bus.disconnect(kService, kObjectPath, kInterface, QStringLiteral("Activated"), this,
                         SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.disconnect(kService, m_session.path(), kSessionInterface, QStringLiteral("Closed"),
                         this, SLOT(onPortalGone()));
        if (closeOnPortal)
            m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_session.path(),
                                                           kSessionInterface, "Close"));
        m_session = QDBusObjectPath();
    }
    m_step = Step::Idle;
    m_bound = false;
}
