#pragma once

// One global shortcut through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// the way a Wayland session offers keys to applications: a session is created, one shortcut
// is bound with a preferred trigger, and the portal's Activated signal is the key press.
// Every step is asynchronous and answers through the portal's Request objects, so start-up
// never waits for the desktop. No portal on the bus, no GlobalShortcuts interface, a
// cancelled or refused bind: the shortcut simply stays unbound (failed() is emitted).
// Thread rules: create, use and destroy on the GUI thread; signals are emitted there.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusPendingCallWatcher;

class PortalGlobalShortcut : public QObject {
    Q_OBJECT

public:
    // `id` names the shortcut to the desktop; `description` is what its settings show;
    // `preferredTrigger` uses the shortcuts format ("CTRL+F3"), empty for none.
    PortalGlobalShortcut(QDBusConnection bus, QString id, QString description,
                         QString preferredTrigger, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;  // closes the portal session

    // Starts the session and the bind; bound() or failed() follows later.
    void bind();
    // Closes the session: the desktop forgets the binding.
    void unbind();
    bool isBound() const { return m_bound; }

signals:
    void bound();
    void failed();
    void activated();

private slots:
    void onSessionResponse(uint response, const QVariantMap& results);
    void onBindResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& shortcutId,
                     qulonglong timestamp, const QVariantMap& options);
    void onPortalGone();

private:
    enum class Step { Idle, CreatingSession, Binding, Bound };

    QString nextToken();
    QString requestPath(const QString& token) const;
    bool listenForResponse(const QString& path, const char* slot);
    void stopListening();
    void watchRequest(QDBusPendingCallWatcher* watcher, const QString& expectedPath,
                      const char* slot);
    void bindShortcut();
    void fail();
    void endSession(bool closeOnPortal);

    QDBusConnection m_bus;
    QString m_id;
    QString m_description;
    QString m_preferredTrigger;
    Step m_step = Step::Idle;
    bool m_bound = false;
    QString m_requestPath;
    const char* m_responseSlot = nullptr;
    QDBusObjectPath m_session;
    quint64 m_tokens = 0;
};
