#pragma once

// One global shortcut through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// the way a Wayland session offers keys to applications: a session is created, one shortcut
// is bound with a preferred trigger, and the portal's Activated signal is the key press.
// Two forms are in the field. The interface's: BindShortcuts binds. Plasma 5.27's backend
// registers only the shortcuts that come in CreateSession's options and answers them there,
// while each of its BindShortcuts opens System Settings. So the shortcut goes with both
// calls, and BindShortcuts is skipped once CreateSession's answer already gave the key.
// It counts as bound only when an answer carries it with a trigger and, where KDE's
// kglobalaccel holds the keys, kglobalaccel really gave it one: Plasma reports the preferred
// trigger even while another action holds that key. A session that got no key stays open,
// since the desktop's settings can still give one (ShortcutsChanged).
// Every step is asynchronous and answers through the portal's Request objects, so start-up
// never waits for the desktop. No portal on the bus, no GlobalShortcuts interface, a
// cancelled or refused bind: the shortcut simply stays unbound (failed() is emitted).
// Thread rules: create, use and destroy on the GUI thread; signals are emitted there.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusMessage;
class QDBusPendingCallWatcher;
struct PortalShortcutEntry;

class PortalGlobalShortcut : public QObject {
    Q_OBJECT

public:
    // `sessionToken` names the session; Plasma keeps the user's key for it under that name
    // from run to run, so it stays the same. `id` names the shortcut to the desktop;
    // `description` is what its settings show; `preferredTrigger` uses the shortcuts format
    // ("CTRL+F3"), empty for none.
    PortalGlobalShortcut(QDBusConnection bus, QString sessionToken, QString id, QString description,
                         QString preferredTrigger, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;  // closes the portal session

    // Starts the session and the bind; bound() or failed() follows later, or neither while
    // the desktop has given no key yet.
    void bind();
    // Closes the session: the desktop forgets the binding.
    void unbind();
    bool isBound() const { return m_bound; }
    // The interface's version as the portal reports it; 0 until read.
    uint portalVersion() const { return m_version; }

signals:
    void bound();
    void failed();
    // The key was pressed; the token lets the window ask the compositor for focus (empty
    // when the portal sent none).
    void activated(const QString& activationToken);

private slots:
    void onSessionResponse(uint response, const QVariantMap& results);
    void onBindResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& shortcutId,
                     qulonglong timestamp, const QVariantMap& options);
    void onShortcutsChanged(const QDBusMessage& message);
    void onPortalGone();

private:
    enum class Step { Idle, ReadingVersion, CreatingSession, Binding, Open };
    enum class Given { Yes, No };

    void createSession();
    QString nextToken();
    QString requestPath(const QString& token) const;
    bool listenForResponse(const QString& path, const char* slot);
    void stopListening();
    void watchRequest(QDBusPendingCallWatcher* watcher, const QString& expectedPath,
                      const char* slot);
    QList<PortalShortcutEntry> shortcuts() const;
    void bindShortcut();
    void judge(const QList<PortalShortcutEntry>& answer, void (PortalGlobalShortcut::*then)(Given));
    void askKGlobalAccel(void (PortalGlobalShortcut::*then)(Given));
    void afterSessionAnswer(Given given);
    void takeJudgement(Given given);
    void setBound(bool given);
    void fail();
    void endSession(bool closeOnPortal);

    QDBusConnection m_bus;
    QString m_sessionToken;
    QString m_id;
    QString m_description;
    QString m_preferredTrigger;
    Step m_step = Step::Idle;
    bool m_bound = false;
    uint m_version = 0;
    QString m_requestPath;
    const char* m_responseSlot = nullptr;
    QDBusObjectPath m_session;
    quint64 m_tokens = 0;
    // Ends every asynchronous answer that belongs to an earlier session or judgement.
    quint64 m_generation = 0;
};
