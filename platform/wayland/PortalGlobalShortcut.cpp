/*
 * Binds one shortcut through a chain of asynchronous D-Bus calls: read the interface version,
 * create a session, then bind unless the session answer already gave the key. Each portal request
 * is answered twice, by a method reply naming a Request object and by that object's Response
 * signal carrying the result. m_step says which answer is awaited, and m_generation voids replies
 * to calls made before a teardown or a newer judgement. Shortcut lists go through judge() before
 * m_bound is set. A failure along the chain tears everything down to Idle and emits failed(),
 * after which bind() may be called again.
 */
#include "platform/wayland/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QStringList>
#include <algorithm>

// Silent unless asked for: QT_LOGGING_RULES="kelto.portal.debug=true".
Q_LOGGING_CATEGORY(lcPortal, "kelto.portal", QtWarningMsg)

// One element of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcutEntry)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
    // The structure markers and the field order give the wire type (sa{sv}); the reading operator
    // below must mirror them exactly.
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
const QString kKGlobalAccel = QStringLiteral("org.kde.kglobalaccel");
const QString kKGlobalAccelPath = QStringLiteral("/kglobalaccel");
const QString kKGlobalAccelInterface = QStringLiteral("org.kde.KGlobalAccel");

void registerTypes() {
    // Qt D-Bus can only marshal custom types it has been told about, so this runs before the first
    // call. The static makes it happen once per process. The list of string lists is for
    // kglobalaccel's component reply.
    static const bool done = [] {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        qDBusRegisterMetaType<QList<QStringList>>();
        return true;
    }();
    (void)done;
}

// The portal sends the session handle as a string; accept an object path as well.
QDBusObjectPath sessionHandle(const QVariant& value) {
    // The exact type is compared, because a plain string must take the toString() way below. A
    // missing value ends as an empty path, which onSessionResponse() treats as failure.
    if (value.canConvert<QDBusObjectPath>() &&
        value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>();
    return QDBusObjectPath(value.toString());
}

QList<PortalShortcutEntry> shortcutList(const QVariant& value) {
    QList<PortalShortcutEntry> list;
    // A list nested in a variant map arrives as a raw QDBusArgument and is unpacked only here. A
    // missing entry gives an empty list, which judge() counts as no key.
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> list;
    return list;
}

QString activationToken(const QVariantMap& options) {
    // The interface names it activation_token; application platform data, activation-token.
    for (const char* key : {"activation_token", "activation-token"}) {
        // The first non-empty spelling wins. With neither present the token is empty, and the
        // press is still reported.
        const QString token = options.value(QLatin1String(key)).toString();
        if (!token.isEmpty()) return token;
    }
    return {};
}

// kglobalaccel's keys of one action, a(ai): each sequence up to four keys, 0 for none.
bool anyKey(const QDBusArgument& keys) {
    bool any = false;
    keys.beginArray();
    while (!keys.atEnd()) {
        QList<int> sequence;
        keys.beginStructure();
        keys >> sequence;
        keys.endStructure();
        // Every sequence is read even after a hit, since reading is what moves the cursor on. For
        // example [0,0,0,0] followed by [81,0,0,0] gives true, while [0,0,0,0] alone gives false.
        any = any || (!sequence.isEmpty() && sequence.first() != 0);
    }
    keys.endArray();
    return any;
}
}  // namespace

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QString sessionToken, QString id,
                                           QString description, QString preferredTrigger,
                                           QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_sessionToken(std::move(sessionToken)),
      m_id(std::move(id)),
      m_description(std::move(description)),
      m_preferredTrigger(std::move(preferredTrigger)) {
    registerTypes();
    // If the portal leaves the bus, no Response or Closed signal can be expected from it, so its
    // disappearance is watched separately for the whole life of this object.
    auto* watcher =
        new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &PortalGlobalShortcut::onPortalGone);
}

// Closes an open session without emitting failed().
PortalGlobalShortcut::~PortalGlobalShortcut() { unbind(); }

// Request handles are per connection: unique across every instance of the process.
QString PortalGlobalShortcut::nextToken() {
    static quint64 tokens = 0;
    return QStringLiteral("kelto%1").arg(++tokens);
}

QString PortalGlobalShortcut::requestPath(const QString& token) const {
    // The portal builds request paths from the caller's unique name without its colon and with
    // dots turned into underscores: ":1.42" and token "kelto7" give
    // /org/freedesktop/portal/desktop/request/1_42/kelto7.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kObjectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool PortalGlobalShortcut::listenForResponse(const QString& path, const char* slot) {
    // Only one Response subscription exists at a time. The path and slot are remembered only once
    // connecting has worked, so stopListening() undoes exactly what was made.
    stopListening();
    if (!m_bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this, slot))
        return false;
    m_requestPath = path;
    m_responseSlot = slot;
    return true;
}

void PortalGlobalShortcut::stopListening() {
    if (m_requestPath.isEmpty()) return;
    // Disconnecting needs the same arguments as connecting did, which is why the slot is kept
    // beside the path.
    m_bus.disconnect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                     m_responseSlot);
    m_requestPath.clear();
    m_responseSlot = nullptr;
}

// The call's reply names the Request object; an older portal may pick another path than the
// one derived from our token, then the answer comes there.
void PortalGlobalShortcut::watchRequest(QDBusPendingCallWatcher* watcher,
                                        const QString& expectedPath, const char* slot) {
    // Taken when the call is sent. If the Response is handled before this reply, judge() or the
    // teardown has already raised m_generation and the reply is dropped, so it cannot subscribe to
    // a finished request.
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, expectedPath, slot, generation] {
                watcher->deleteLater();
                if (generation != m_generation) return;
                QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (reply.isError()) {
                    qCDebug(lcPortal) << "portal call failed:" << reply.error().message();
                    fail();
                    return;
                }
                const QString path = reply.value().path();
                // The usual case is an equal path, with the subscription already in place.
                // Otherwise listenForResponse() drops the old one and moves to the path named in
                // the reply.
                if (path != expectedPath && !listenForResponse(path, slot)) fail();
            });
}

QList<PortalShortcutEntry> PortalGlobalShortcut::shortcuts() const {
    QVariantMap properties{{QStringLiteral("description"), m_description}};
    // Without a preferred trigger the key is left out of the map entirely, and the choice is the
    // desktop's.
    if (!m_preferredTrigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), m_preferredTrigger);
    return {{m_id, properties}};
}

void PortalGlobalShortcut::bind() {
    // A second call while a bind is running or a session is open does nothing; only a teardown
    // returns the step to Idle.
    if (m_step != Step::Idle) return;
    if (!m_bus.isConnected()) {
        // Queued so that failed() comes after bind() has returned, as it does for the failures
        // found by the asynchronous calls. The step stays Idle.
        QMetaObject::invokeMethod(this, &PortalGlobalShortcut::failed, Qt::QueuedConnection);
        return;
    }
    // A portal without the interface answers this with an error: nothing to bind there.
    m_step = Step::ReadingVersion;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), "Get");
    call << kInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // The attempt was ended while the version was being read; going on would open a session
        // nobody wants.
        if (generation != m_generation) return;
        QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            qCDebug(lcPortal) << "no GlobalShortcuts portal:" << reply.error().message();
            fail();
            return;
        }
        m_version = reply.value().variant().toUInt();
        qCDebug(lcPortal) << "GlobalShortcuts version" << m_version;
        createSession();
    });
}

void PortalGlobalShortcut::createSession() {
    m_step = Step::CreatingSession;
    const QString token = nextToken();
    const QString path = requestPath(token);
    // Subscribed before the call is sent, because the Response may otherwise be emitted before
    // anyone listens and the chain would wait for good.
    if (!listenForResponse(path, SLOT(onSessionResponse(uint, QVariantMap)))) {
        fail();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, "CreateSession");
    // The shortcuts here are Plasma 5.27's form; the interface's portals ignore the key.
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), m_sessionToken},
                        {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts())}};
    watchRequest(new QDBusPendingCallWatcher(m_bus.asyncCall(call), this), path,
                 SLOT(onSessionResponse(uint, QVariantMap)));
}

void PortalGlobalShortcut::onSessionResponse(uint response, const QVariantMap& results) {
    // A Request answers once, so its subscription ends here, whatever the result.
    stopListening();
    if (m_step != Step::CreatingSession) return;
    m_session = sessionHandle(results.value(QStringLiteral("session_handle")));
    if (response != 0 || m_session.path().isEmpty()) {
        // Cleared before fail(), since endSession() takes a non-empty handle to mean that the
        // session signals below are connected and a Close is due. An answer of 1 that still
        // carries a handle must not look like that.
        m_session = QDBusObjectPath();
        fail();
        return;
    }
    // Activated and ShortcutsChanged come from the desktop object rather than the session's own
    // path, so their handlers compare the session handle. endSession() disconnects these three;
    // keep the two lists alike.
    m_bus.connect(kService, kObjectPath, kInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kService, kObjectPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(onShortcutsChanged(QDBusMessage)));
    m_bus.connect(kService, m_session.path(), kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(onPortalGone()));
    // The step stays CreatingSession until the judgement is in, so presses and setting changes
    // arriving meanwhile are ignored.
    judge(shortcutList(results.value(QStringLiteral("shortcuts"))),
          &PortalGlobalShortcut::afterSessionAnswer);
}

// Plasma 5.27 registered the shortcut at CreateSession: a BindShortcuts would only open
// System Settings, so it is left out once the key is ours.
void PortalGlobalShortcut::afterSessionAnswer(Given given) {
    // Given::No also covers an answer with no shortcut list at all, which leads on to
    // BindShortcuts. The step becomes Open before bound() is emitted, so slots find a session that
    // already accepts presses.
    if (given == Given::Yes) {
        m_step = Step::Open;
        setBound(true);
    } else {
        bindShortcut();
    }
}

void PortalGlobalShortcut::bindShortcut() {
    m_step = Step::Binding;
    const QString token = nextToken();
    const QString path = requestPath(token);
    // As in createSession(), listening comes before the call.
    if (!listenForResponse(path, SLOT(onBindResponse(uint, QVariantMap)))) {
        fail();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, "BindShortcuts");
    // The interface fixes the order: session, shortcuts, parent window, options, with signature
    // oa(sa{sv})sa{sv}. The handle must stay a QDBusObjectPath to be sent as type o.
    call << QVariant::fromValue(m_session) << QVariant::fromValue(shortcuts()) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    watchRequest(new QDBusPendingCallWatcher(m_bus.asyncCall(call), this), path,
                 SLOT(onBindResponse(uint, QVariantMap)));
}

void PortalGlobalShortcut::onBindResponse(uint response, const QVariantMap& results) {
    stopListening();
    if (m_step != Step::Binding) return;
    const QList<PortalShortcutEntry> answer =
        shortcutList(results.value(QStringLiteral("shortcuts")));
    const bool ours =
        std::any_of(answer.begin(), answer.end(), [this](const auto& e) { return e.id == m_id; });
    // A successful response that does not list our id is still a failure, and the session is
    // closed.
    if (response != 0 || !ours) {
        qCDebug(lcPortal) << "BindShortcuts answered" << response << "without our shortcut";
        fail();
        return;
    }
    // Listed but without a trigger, the shortcut is not bound, yet the session stays open so that
    // a later ShortcutsChanged can still give the key.
    m_step = Step::Open;
    judge(answer, &PortalGlobalShortcut::takeJudgement);
}

// After BindShortcuts, and after a change in the desktop's settings: the judgement is the key.
void PortalGlobalShortcut::takeJudgement(Given given) { setBound(given == Given::Yes); }

// The desktop's settings gave the key, or took it away.
void PortalGlobalShortcut::onShortcutsChanged(const QDBusMessage& message) {
    // The message is taken raw, so the argument count is checked before the handle and the list
    // are picked out. A list without our shortcut unbinds the key but keeps the session.
    const QVariantList arguments = message.arguments();
    if (m_step != Step::Open || arguments.size() < 2 ||
        sessionHandle(arguments.at(0)).path() != m_session.path())
        return;
    judge(shortcutList(arguments.at(1)), &PortalGlobalShortcut::takeJudgement);
}

// Our shortcut in the answer with a trigger; then kglobalaccel's word, where it keeps the keys.
void PortalGlobalShortcut::judge(const QList<PortalShortcutEntry>& answer,
                                 void (PortalGlobalShortcut::*then)(Given)) {
    ++m_generation;  // an earlier judgement's late answer no longer counts
    QString trigger;
    bool ours = false;
    for (const PortalShortcutEntry& entry : answer) {
        if (entry.id != m_id) continue;
        ours = true;
        trigger = entry.properties.value(QStringLiteral("trigger_description")).toString();
    }
    qCDebug(lcPortal) << "answer: ours" << ours << "trigger" << trigger;
    // One test covers both refusals, because the trigger also stays empty when our id is not in
    // the answer. In this case the continuation runs at once, inside judge(); otherwise it runs
    // later, from a D-Bus reply.
    if (trigger.isEmpty()) {
        (this->*then)(Given::No);
        return;
    }
    askKGlobalAccel(then);
}

// KDE names the shortcut's component after the session (the application's id, if the
// portal knew one, before it): the component that ends with our token is ours. Where there
// is no kglobalaccel, or no such component, the portal's answer stands.
void PortalGlobalShortcut::askKGlobalAccel(void (PortalGlobalShortcut::*then)(Given)) {
    // judge() has just raised the generation, so this value belongs to this judgement alone. Both
    // replies below are checked against it; a newer judgement or a teardown makes them stale.
    const quint64 generation = m_generation;
    // Never started for this: elsewhere than on KDE it would be a stray daemon holding keys.
    QDBusMessage list = QDBusMessage::createMethodCall(kKGlobalAccel, kKGlobalAccelPath,
                                                       kKGlobalAccelInterface, "allMainComponents");
    list.setAutoStartService(false);
    auto* components = new QDBusPendingCallWatcher(m_bus.asyncCall(list), this);
    connect(components, &QDBusPendingCallWatcher::finished, this, [=, this] {
        components->deleteLater();
        if (generation != m_generation) return;
        QDBusPendingReply<QList<QStringList>> reply = *components;
        QString component;
        // With auto-start off, a missing kglobalaccel answers with an error. That leaves the
        // component empty and joins the case where no name matches.
        if (!reply.isError()) {
            for (const QStringList& names : reply.value())
                if (!names.isEmpty() && names.first().endsWith(m_sessionToken))
                    component = names.first();
        }
        if (component.isEmpty()) {
            qCDebug(lcPortal) << "no kglobalaccel component of ours: the portal's answer stands";
            (this->*then)(Given::Yes);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kKGlobalAccel, kKGlobalAccelPath,
                                                           kKGlobalAccelInterface, "shortcutKeys");
        call.setAutoStartService(false);
        // kglobalaccel identifies an action by four strings: the component, the action and a
        // display name for each. Only the first two are filled in.
        call << QStringList{component, m_id, QString(), QString()};
        auto* keys = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(keys, &QDBusPendingCallWatcher::finished, this, [=, this] {
            keys->deleteLater();
            if (generation != m_generation) return;
            // Read as a raw message because a(ai) is not among the registered types. anyKey()
            // walks exactly that shape, so the signature is checked first. An error reply or
            // another shape leaves the portal's answer standing.
            const QDBusMessage answer = keys->reply();
            const QVariant value = answer.arguments().value(0);
            if (answer.type() != QDBusMessage::ReplyMessage || !value.canConvert<QDBusArgument>() ||
                value.value<QDBusArgument>().currentSignature() != QLatin1String("a(ai)")) {
                (this->*then)(Given::Yes);
                return;
            }
            // This can overrule the portal: a trigger was described, but with no key assigned in
            // kglobalaccel the shortcut counts as not bound.
            const bool given = anyKey(value.value<QDBusArgument>());
            qCDebug(lcPortal) << "kglobalaccel gave" << component << "a key:" << given;
            (this->*then)(given ? Given::Yes : Given::No);
        });
    });
}

void PortalGlobalShortcut::setBound(bool given) {
    // Repeated judgements with the same result are silent. bound() is emitted only on the change
    // from unbound to bound; a loss just clears the flag.
    if (given == m_bound) return;
    m_bound = given;
    if (given) emit bound();
}

// A press is the proof that the key is ours, whatever was judged before.
void PortalGlobalShortcut::onActivated(const QDBusObjectPath& session, const QString& shortcutId,
                                       qulonglong timestamp, const QVariantMap& options) {
    Q_UNUSED(timestamp);
    // The signal reports presses for other sessions and shortcuts too, so handle and id must both
    // match. On a first proof of the key, bound() goes out before activated().
    if (m_step != Step::Open || session != m_session || shortcutId != m_id) return;
    setBound(true);
    emit activated(activationToken(options));
}

// The portal left the bus or closed our session: nothing is bound any more.
void PortalGlobalShortcut::onPortalGone() {
    // Both the vanished service and the session's Closed signal lead here. Whichever comes first
    // sets Idle, so the other returns and failed() is emitted once.
    if (m_step == Step::Idle) return;
    // No Close is sent, as the session no longer exists on the other side.
    endSession(false);
    emit failed();
}

void PortalGlobalShortcut::fail() {
    // Torn down before the emit, so a slot sees an idle object and may call bind() again.
    unbind();
    emit failed();
}

void PortalGlobalShortcut::unbind() { endSession(true); }

void PortalGlobalShortcut::endSession(bool closeOnPortal) {
    stopListening();
    // Replies still under way now carry an old generation and are dropped when they arrive.
    ++m_generation;
    // An empty handle means the session signals were never connected, so an attempt that ended
    // earlier has nothing to undo here.
    if (!m_session.path().isEmpty()) {
        m_bus.disconnect(kService, kObjectPath, kInterface, QStringLiteral("Activated"), this,
                         SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.disconnect(kService, kObjectPath, kInterface, QStringLiteral("ShortcutsChanged"),
                         this, SLOT(onShortcutsChanged(QDBusMessage)));
        m_bus.disconnect(kService, m_session.path(), kSessionInterface, QStringLiteral("Closed"),
                         this, SLOT(onPortalGone()));
        // Sent, not called: nothing waits for the answer, and no pending call outlives us.
        if (closeOnPortal)
            m_bus.send(QDBusMessage::createMethodCall(kService, m_session.path(), kSessionInterface,
                                                      "Close"));
        // Cleared last, because the disconnect and the Close above still need its path.
        m_session = QDBusObjectPath();
    }
    m_step = Step::Idle;
    m_bound = false;
}
