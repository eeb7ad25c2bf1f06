#pragma once

// The desktop's way of opening files with the player, for the end-to-end tests: the built
// desktop entry in a private XDG_DATA_HOME with its MIME cache (update-desktop-database), so
// that GIO and xdg-mime take the player as the default for MP3 and WAV, and the built player
// first on PATH under the name the entry's Exec gives. A launcher (gio, xdg-open) runs with a
// player session's environment, so the player it starts is that session's
// (PlayerSession::adoptStartedElsewhere); its output and the players' go to the session's log.
//
// The players a launcher starts are not this process's children. It becomes a child subreaper,
// so each one whose launcher has ended is reparented to it, and endedStarts() reads their exit
// statuses. Launchers still running at the end are ended by their PID.
// Thread rules: one thread (the test's).

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class PlayerSession;

class DesktopLaunch {
public:
    DesktopLaunch();
    ~DesktopLaunch();
    DesktopLaunch(const DesktopLaunch&) = delete;
    DesktopLaunch& operator=(const DesktopLaunch&) = delete;

    // Empty when the data home is in place; else what went wrong.
    QString problem() const { return m_problem; }
    QString desktopEntry() const;

    // `xdg-mime query default <type>` with this data home.
    QString defaultApplication(const QString& mimeType);

    // Runs `command` for `session` in `folder` (its own folder when empty) until it ends;
    // its exit status, -1 if it did not start or end within `timeoutMs` (then it is ended).
    int run(PlayerSession& session, const QStringList& command, const QString& folder = QString(),
            int timeoutMs = 15000);
    // Starts it and returns at once (xdg-open waits for the player it started).
    bool start(PlayerSession& session, const QStringList& command);

    // The exit statuses (128 + the signal for one killed) of the players that ended as this
    // process's children since the last call, other than a session's own; each reaped here.
    static std::vector<int> endedStarts();

private:
    std::unique_ptr<QProcess> launcher(PlayerSession& session, const QStringList& command,
                                       const QString& folder);

    QTemporaryDir m_dir;
    QString m_problem;
    std::vector<std::unique_ptr<QProcess>> m_running;
};
