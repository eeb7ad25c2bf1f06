#pragma once

// The player as org.freedesktop.Application on the session bus: the application id is the bus
// name, its path form (/example/kelto/Mp3Player) the object. Through it a start with files
// hands them to the copy already running, with the launcher's activation token, which the
// compositor wants before it lets that copy's window come to the front (MPRIS OpenUri carries
// no token). The name is served, never activated: the desktop entry is not DBusActivatable,
// so a start without files is always a copy of its own, as before.
//
// Which copy owns the name: a start with files asks for it without queueing, and plays them
// itself when it gets it (no copy ran); every other copy waits in the bus's queue, so when the
// owner ends the next one takes its place. The bus daemon decides, so two starts at once never
// both believe they are first.
// GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>

// What the launcher gave this start to bring a window to the front.
struct LaunchTokens {
    QString activationToken;  // XDG_ACTIVATION_TOKEN (Wayland)
    QString startupId;        // DESKTOP_STARTUP_ID (X11)
};
// Read before the QGuiApplication exists: Qt takes both from the environment for its own
// first window.
LaunchTokens launchTokensFromEnvironment();

class ApplicationService : public QObject {
    Q_OBJECT

public:
    explicit ApplicationService(QString applicationId, QObject* parent = nullptr);
    ~ApplicationService() override;

    // A start without files: serves the object and waits in line for the name. False when
    // there is no session bus.
    bool registerOnSessionBus();

    enum class HandOver {
        Done,        // the running copy took the files: this start ends
        OwnCopy,     // no copy runs, or there is no bus: this start plays them itself
        NotAnswered  // a copy runs but did not take them (see error())
    };
    // A start with files.
    HandOver handOverOrTakeName(const QStringList& uris, const LaunchTokens& tokens);
    QString error() const { return m_error; }

    QString objectPath() const;

signals:
    void activateRequested(const QString& activationToken);
    void openRequested(const QStringList& uris, const QString& activationToken);

private:
    enum class Claim { Owner, Queued, Taken, Failed };
    Claim claim(bool queue);

    QString m_id;
    bool m_objectRegistered = false;
    bool m_nameRequested = false;
    QString m_error;
};
